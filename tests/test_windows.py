"""Black-box tests of what the programs do on Windows alone, run under wine:
an output name that a file-name pattern gave is refused; a new file is
flushed to the disk before it takes its place; a target written in place is emptied first; Ctrl-C
on the console removes the temporary file; a long name of characters
outside the Basic Multilingual Plane is cut between two characters when
the temporary name is made; a batch of outputs is flushed whole before
any takes its place.

  test_windows.py TILESTACK FRAMENUDGE ARTINFO MD2INFO [HOLDOPEN PENDWRITE]"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import time
import unittest
import uuid

import formats
import harness
from messages import AI_CREATE, FN_CREATE, TS_CREATE, TS_WRITE

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
OLD = b"\xee" * 300000  # longer than every result below
TILE = bytes(range(256)) * 256  # one 256 x 256 tile: 64 KiB a slice


class Tool:
    """One program: the inputs it reads, its arguments for an output name,
    the line and status of an output it cannot create, and an old output
    that it may replace, longer than its result."""

    def __init__(self, name, binary, files, args, create, status, old=OLD):
        self.name, self.binary, self.files, self.args = name, binary, files, args
        self.create, self.status, self.old = create, status, old


def tools(paths):
    palette = bytes(i % 64 for i in range(768))
    art = formats.art([(256, 256, TILE)])
    with open(os.path.join(EXAMPLES, "cube.md2"), "rb") as f:
        cube = f.read()
    picture = formats.bmp(512, 512, bytes(512 * 512), palette)
    model = formats.md2([((1.0, 0.5, 0.25), (-12.0, 0.0, 7.5)), ((0.1, 2.0, 3.0), (4.0, -5.5, 1.0))])
    return [
        Tool("tilestack", paths[0], {"t.art": art, "p.dat": palette},
             lambda out, depth=2: ["t.art", 0, depth, "p.dat", out], TS_CREATE, 1),
        Tool("FRAMENUDGE", paths[1], {"in.md2": model}, lambda out: ["in.md2", out, 1.5], FN_CREATE, 7),
        Tool("artinfo", paths[2], {"t.art": art, "p.dat": palette},
             lambda out: ["-b", 0, out, "t.art", "p.dat"], AI_CREATE, 1, picture),
        Tool("md2info", paths[3], {"cube.md2": cube}, lambda out: ["-b", 0, out, "cube.md2"], AI_CREATE, 1,
             picture),
    ]


def run(binary, args, cwd, env=None, stdin=subprocess.DEVNULL):
    """A run as harness.run makes it, with the environment and standard
    input given; wine's own failures (a silent status 1) are tried again and
    counted, as there."""
    env = dict(harness.ENV, **(env or {}))
    for attempt in range(harness.RETRIES + 1):
        if hasattr(stdin, "seek"):
            stdin.seek(0)
        harness.count("TOOLS_WINE_RUNS", "run")
        proc = subprocess.run(harness.command(binary, args), cwd=cwd, env=env, stdin=stdin,
                              capture_output=True, timeout=300)
        if proc.returncode == 1 and not proc.stdout and attempt < harness.RETRIES:
            harness.count("TOOLS_WINE_RETRIES", "silent status 1: %r" % (args,))
            continue
        return proc


class WindowsTest(harness.ToolTest):

    tools = []
    sheet = None  # artinfo -s, whose sheet is too large for the in-place rows
    holdopen = None
    pendwriter = None

    def setUp(self):
        super().setUp()
        if not harness.WINDOWS:
            self.skipTest("Windows programs only: patterns, ReplaceFileW and the console are Windows'")
        if not harness.UNDER_WINE:
            self.skipTest("the traces and the console are wine's: TOOL_RUNNER=wine")

    def fresh(self, tool):
        """The directory holding the tool's inputs alone."""
        self.binary = tool.binary
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        for name, data in tool.files.items():
            self.put(name, data)

    def control(self, tool, *extra):
        """What the tool prints and writes for a new name: (lines, bytes)."""
        self.fresh(tool)
        r = self.run_tool(*tool.args("control.out", *extra))
        self.assertEqual((r.status, r.stderr), (0, b""), tool.name)
        new = self.get("control.out")
        self.fresh(tool)
        return r.lines, new

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if ".tmp-" in n]


class PatternTest(WindowsTest):
    """The programs expand file-name patterns themselves, so they know which
    arguments came from one; an output name that did is never the one meant
    (`FRAMENUDGE *.md2 1.5` would replace b.md2 with a raised a.md2)."""

    def test_output_from_a_pattern_is_refused(self):
        for tool in self.tools + [self.sheet]:
            lines, new = self.control(tool)
            # FRAMENUDGE prints its frame lines before it opens the output;
            # the sheet's line follows the sheet
            failed = ((lines if tool.name == "FRAMENUDGE" else []) + [tool.create], tool.status)
            # args, the files besides the inputs, what the run prints
            # and its status, the file that then holds the result
            if tool.name == "FRAMENUDGE":
                rows = [
                    (["*.md2", 1.5], {"later.md2": tool.files["in.md2"]}, failed, None),
                    (["?n.md2", "l*.md2", 1.5], {"later.md2": OLD}, failed, None),
                    (["in.md2", "new*.md2", 1.5], {}, failed, None),
                    (["i*.md2", "out.md2", 1.5], {}, (lines, 0), "out.md2"),
                ]
            else:
                kind = ".vox" if tool.name == "tilestack" else ".bmp"
                old = {"old" + kind: tool.old}  # a picture may replace a picture
                out = tool.args("*" + kind)
                rows = [
                    (out, old, failed, None),
                    ([a.replace("*", "ol?") if isinstance(a, str) else a for a in out], old, failed, None),
                    (tool.args("new*" + kind), {}, failed, None),
                    ([a.replace(".", "*.", 1) if a in tool.files else a for a in tool.args("out" + kind)], {},
                     (lines, 0), "out" + kind),
                ]
                if tool.name == "tilestack":  # a name between two patterns
                    rows.append((["t*.art", 0, 2, "p.dat", "new.vox", "p*.dat"], {}, failed, None))
            for args, extra, (want, status), written in rows:
                with self.subTest(tool=tool.name, args=args):
                    self.fresh(tool)
                    for name, data in extra.items():
                        self.put(name, data)
                    before = {n: self.get(n) for n in self.listing()}
                    self.assertRun(self.run_tool(*args), want, status)
                    after = {n: self.get(n) for n in self.listing()}
                    if written:
                        self.assertEqual(after.pop(written), new)
                    self.assertEqual(after, before)


    def test_tilekvx_output_from_a_pattern_is_refused(self):
        """tilekvx's -o pattern and -D file are output names too."""
        tilekvx = os.path.join(os.path.dirname(self.tools[0].binary), "tilekvx.exe")
        if not os.path.exists(tilekvx):
            self.skipTest("no tilekvx.exe beside tilestack.exe")
        self.binary = tilekvx
        tile = bytes([1, 2, 3, 255])
        self.put("t.art", struct.pack("<4i", 1, 1, 20, 20) + struct.pack("<hhi", 2, 2, 0) + tile)
        self.put("p.dat", bytes(768))
        self.put("old.kvx", OLD)
        self.put("old.def", OLD)
        for args in (["-p", "p.dat", "-o", "*.kvx", "20", "t.art"],
                     ["-p", "p.dat", "-o", "new.kvx", "-D", "o*.def", "20", "t.art"]):
            with self.subTest(args=args):
                before = {n: self.get(n) for n in self.listing()}
                self.assertRun(self.run_tool(*args), ["Could not create output file"], 1)
                self.assertEqual({n: self.get(n) for n in self.listing()}, before)
        r = self.run_tool("-p", "p.dat", "-o", "new.kvx", "20", "t*.art")
        self.assertRun(r, ["20: 1x2x2, 3 voxels, new.kvx"], 0)


# One line of wine's relay trace: a call into a system DLL or its return.
RELAY = re.compile(r"^[0-9a-f]+:(Call|Ret)\s+KERNEL32\.(\w+)\((.*)\)(?: retval=([0-9a-f]+))?")


def relay_calls(trace):
    """The calls a run made to kernel32, in order: (name, arguments, result),
    each call matched with its return."""
    calls, open_calls = [], []
    for line in trace.decode("latin-1").splitlines():
        m = RELAY.match(line)
        if not m:
            continue
        kind, name, args, ret = m.groups()
        if kind == "Call":
            open_calls.append(len(calls))
            calls.append([name, args, None])
        else:
            for i in reversed(open_calls):
                if calls[i][0] == name:
                    calls[i][2] = int(ret, 16)
                    open_calls.remove(i)
                    break
    return calls


class FlushTest(WindowsTest):
    """The new content is on the disk before it takes its place: the
    temporary file's own handle is flushed (FlushFileBuffers), then the file
    is renamed to the name, over an existing file too. (On Windows an
    existing file is replaced through ReplaceFileW; wine's moves the old
    file away first, so under wine, where these tests run, the programs
    rename over it instead.)"""

    def test_temporary_file_is_flushed_then_put_in_place(self):
        for tool in self.tools:
            lines, new = self.control(tool)
            for existing in (False, True):
                with self.subTest(tool=tool.name, existing=existing):
                    self.fresh(tool)
                    if existing:
                        self.put("o.out", tool.old)
                    r = run(tool.binary, tool.args("o.out"), self.dir, env={"WINEDEBUG": "+relay"})
                    self.assertEqual(r.returncode, 0, r.stdout)
                    self.assertEqual(self.get("o.out"), new)
                    self.assertEqual(self.temporaries(), [])
                    calls = relay_calls(r.stderr)
                    created = [i for i, (n, a, _) in enumerate(calls) if n == "CreateFileW" and ".tmp-" in a]
                    self.assertEqual(len(created), 1, "one temporary file")
                    handle = calls[created[0]][2]
                    flushes = [i for i, (n, a, ret) in enumerate(calls)
                               if n == "FlushFileBuffers" and int(a, 16) == handle and ret == 1]
                    self.assertEqual(len(flushes), 1, "the temporary file's handle flushed once")
                    placed = [i for i, (n, a, ret) in enumerate(calls) if n == "MoveFileExW" and ".tmp-" in a and ret]
                    self.assertEqual(len(placed), 1, "renamed into place")
                    self.assertLess(flushes[0], placed[0], "flushed before it took its place")
                    self.assertEqual([c for c in calls if c[0] == "ReplaceFileW"], [], "wine's ReplaceFileW")


class BatchTest(WindowsTest):
    """Outputs pended for one commit (pendwrite, through the platform
    layer): every temporary file is flushed before the first takes its
    place, then each is renamed into place in the order they were pended;
    one that cannot be opened fails alone; more than 64 commit in turns."""

    def pendwrite(self, names, env=None):
        r = run(self.pendwriter, names, self.dir, env=env)
        self.assertEqual(r.returncode, 0, r.stdout)
        return r

    def test_batch_is_flushed_whole_then_put_in_place_in_order(self):
        if not self.pendwriter:
            self.skipTest("no pendwrite fixture given")
        names = ["a.out", "b.out", "dir", "c.out", "d.out"]
        os.mkdir(self.path("dir"))
        self.put("a.out", OLD)
        self.put("c.out", OLD)
        os.link(self.path("c.out"), self.path("c.link"))  # written in place
        r = self.pendwrite(names, env={"WINEDEBUG": "+relay"})
        lines = r.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertEqual(lines, ["failed dir" if n == "dir" else "done " + n for n in names])
        for n in ("a.out", "b.out", "c.out", "d.out"):
            self.assertEqual(self.get(n), n.encode() * 4096)
        self.assertEqual(self.get("c.link"), b"c.out" * 4096)
        self.assertEqual(self.temporaries(), [])
        calls = relay_calls(r.stderr)
        temps = {}  # handle: temporary name
        for n, a, ret in calls:
            if n == "CreateFileW" and ".tmp-" in a:
                temps[ret] = re.search(r'L"([^"]*)"', a).group(1)
        self.assertEqual(len(temps), 3, "a.out, b.out and d.out through temporary files")
        flushes = [i for i, (n, a, ret) in enumerate(calls) if n == "FlushFileBuffers" and int(a, 16) in temps]
        moves = [(i, a) for i, (n, a, ret) in enumerate(calls) if n == "MoveFileExW" and ".tmp-" in a and ret]
        self.assertEqual(len(flushes), 3)
        self.assertEqual([re.findall(r'L"([^"]*)"', a)[1].split("\\")[-1] for _, a in moves],
                         ["a.out", "b.out", "d.out"])
        self.assertLess(max(flushes), min(i for i, _ in moves), "all flushed before the first rename")

    def test_more_than_a_batch(self):
        if not self.pendwriter:
            self.skipTest("no pendwrite fixture given")
        names = ["f%02d" % i for i in range(150)]
        r = self.pendwrite(names)
        self.assertEqual(r.stdout.decode().replace("\r\n", "\n").splitlines(), ["done " + n for n in names])
        for n in names:
            self.assertEqual(self.get(n), n.encode() * 4096)
        self.assertEqual(self.temporaries(), [])


    def test_a_file_found_at_the_end_is_replaced_only_when_like_the_new_one(self):
        """The names change while a batch waits for its commit: a file like
        the new one (another run's) is replaced; a hidden one is not the
        batch's to replace, and that output fails, the file as it was."""
        if not self.pendwriter:
            self.skipTest("no pendwrite fixture given")
        proc = subprocess.Popen(harness.RUNNER + [self.pendwriter, "-w", "like.out", "hidden.out"], cwd=self.dir,
                                env=harness.ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline().strip(), b"pending")
        for name in ("like.out", "hidden.out"):
            self.put(name, b"planted " + name.encode())
        done = subprocess.run(harness.RUNNER + ["attrib", "+h", "hidden.out"], cwd=self.dir, env=harness.ENV,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        out, _ = proc.communicate(b"\n", timeout=120)
        self.assertEqual(out.decode().replace("\r\n", "\n").splitlines(), ["done like.out", "failed hidden.out"])
        self.assertEqual(self.get("like.out"), b"like.out" * 4096)
        self.assertEqual(self.get("hidden.out"), b"planted hidden.out")
        self.assertEqual(self.temporaries(), [])


class InPlaceTest(WindowsTest):
    """A target that no replacement can take the place of is written where
    it is, emptied first: a shorter result keeps nothing of the old file.
    A file another program holds with delete sharing is replaced."""

    def hold(self, name, mode):
        args = [self.holdopen, name] + ([mode] if mode else [])
        holder = subprocess.Popen(harness.RUNNER + args, cwd=self.dir, env=harness.ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def release():
            if not holder.stdin.closed:
                holder.communicate()
        self.addCleanup(release)
        self.assertEqual(holder.stdout.readline().strip(), b"open")
        return release

    def test_in_place_targets_are_emptied_first(self):
        if not self.holdopen:
            self.skipTest("no holdopen fixture given")
        for tool in self.tools:
            lines, new = self.control(tool)
            self.assertLess(len(new), len(tool.old))
            for how in ("another hard link", "the run's standard input", "held without delete sharing",
                        "held with delete sharing"):
                with self.subTest(tool=tool.name, target=how):
                    self.fresh(tool)
                    self.put("o.out", tool.old)
                    stdin, release = subprocess.DEVNULL, None
                    if how == "another hard link":
                        os.link(self.path("o.out"), self.path("link"))
                    elif how == "the run's standard input":
                        stdin = open(self.path("o.out"), "rb")
                        self.addCleanup(stdin.close)
                    else:
                        release = self.hold("o.out", "nodelete" if "without" in how else None)
                    inode = os.stat(self.path("o.out")).st_ino
                    r = run(tool.binary, tool.args("o.out"), self.dir, stdin=stdin)
                    if release:
                        release()
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(self.get("o.out"), new)
                    replaced = how == "held with delete sharing"
                    self.assertEqual(os.stat(self.path("o.out")).st_ino != inode, replaced, "replaced")
                    if how == "another hard link":
                        self.assertEqual(self.get("link"), new)
                    self.assertEqual(self.temporaries(), [])

    def test_device_is_written_in_place(self):
        for tool in self.tools:
            lines, new = self.control(tool)
            with self.subTest(tool=tool.name):
                self.assertRun(self.run_tool(*tool.args("NUL")), lines, 0)
                self.assertEqual(sorted(self.listing()), sorted(tool.files))


def vox_matches(path, depth, palette):
    """Whether the file is tilestack's model of TILE stacked depth times,
    read in slices rather than built whole."""
    head = formats.le32(depth) + formats.le32(256) + formats.le32(256)
    with open(path, "rb") as f:
        if f.read(len(head)) != head:
            return False
        for _ in range(depth):
            if f.read(len(TILE)) != TILE:
                return False
        return f.read() == palette


class LongWriteTest(WindowsTest):
    """Runs that write a large model (tilestack, 256 MiB to 1 GiB) long
    enough to be looked at, or broken, while the temporary file fills."""

    def start(self, out, depth, old=None):
        tool = self.tools[0]
        self.fresh(tool)
        if old is not None:
            self.put(out, old)
        return subprocess.Popen(harness.command(tool.binary, tool.args(out, depth)), cwd=self.dir,
                                env=harness.ENV, stdout=subprocess.PIPE)

    def temporary_with_content(self, ended):
        """The temporary file's name, once it holds a first MiB."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for name in self.temporaries():
                try:
                    if os.stat(self.path(name)).st_size >= 1 << 20:
                        return name
                except FileNotFoundError:
                    pass
            self.assertFalse(ended(), "the run ended before its temporary file had content")
            time.sleep(0.001)
        self.fail("no temporary file with content in 60 s")

    def test_long_name_is_cut_between_characters(self):
        # 125 UTF-16 units, a surrogate pair at each odd index: the first
        # 100 units would end with half a pair.
        name = "x" + "\U0001F600" * 60 + ".vox"
        self.assertLessEqual(len(os.fsencode(name)), 255)
        proc = self.start(name, 4096)
        self.addCleanup(proc.kill)
        temp = self.temporary_with_content(lambda: proc.poll() is not None)
        self.assertEqual(proc.communicate(timeout=300), (b"", None))
        self.assertEqual(proc.returncode, 0)
        self.assertRegex(temp, "^\\.x\U0001F600{49}\\.tmp-[a-z0-9]{12}$")
        self.assertTrue(vox_matches(self.path(name), 4096, self.tools[0].files["p.dat"]))
        self.assertEqual(self.temporaries(), [])

    def test_replacement_refused_at_the_end_fails(self):
        """Another program takes the old file without delete sharing while
        the new one is written: the replacement is refused, and the run
        fails with the old file as it was and nothing left behind."""
        if not self.holdopen:
            self.skipTest("no holdopen fixture given")
        proc = self.start("o.vox", 16384, old=OLD)
        self.addCleanup(proc.kill)
        self.temporary_with_content(lambda: proc.poll() is not None)
        holder = subprocess.Popen(harness.RUNNER + [self.holdopen, "o.vox", "nodelete"], cwd=self.dir,
                                  env=harness.ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: holder.stdin.closed or holder.communicate())
        self.assertEqual(holder.stdout.readline().strip(), b"open")
        out, _ = proc.communicate(timeout=300)
        self.assertEqual((out.replace(b"\r\n", b"\n"), proc.returncode), (TS_WRITE.encode() + b"\n", 1))
        self.assertEqual(self.get("o.vox"), OLD)
        self.assertEqual(self.temporaries(), [])

    def test_ctrl_c_removes_the_temporary_file(self):
        """On wine's console, in tmux: a program whose output is a pipe gets
        no console events."""
        if not shutil.which("tmux"):
            self.skipTest("tmux is not installed: no console to send Ctrl-C from")
        tool = self.tools[0]
        for existing in (True, False):
            with self.subTest(existing=existing):
                self.fresh(tool)
                if existing:
                    self.put("o.vox", OLD)
                before = {n: self.get(n) for n in self.listing()}
                socket = "tools-windows-%s" % uuid.uuid4().hex
                env = " ".join("%s=%s" % (k, shlex.quote(os.environ[k]))
                               for k in ("WINEPREFIX", "WINESERVER") if k in os.environ)
                line = "cd %s && env %s WINEDEBUG=-all %s > /dev/tty; echo $? > ../status-%s; sleep 60" % (
                    shlex.quote(self.dir), env, shlex.join(harness.command(tool.binary, tool.args("o.vox", 16384))),
                    socket)
                status = os.path.join(os.path.dirname(self.dir), "status-" + socket)
                subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-x", "120", "-y", "10", line],
                               check=True)
                self.addCleanup(subprocess.run, ["tmux", "-L", socket, "kill-server"], capture_output=True)
                self.addCleanup(lambda: os.path.exists(status) and os.remove(status))
                self.temporary_with_content(lambda: os.path.exists(status))
                subprocess.run(["tmux", "-L", socket, "send-keys", "C-c"], check=True)
                deadline = time.monotonic() + 120
                while not os.path.exists(status):
                    self.assertLess(time.monotonic(), deadline, "the run did not end on Ctrl-C")
                    time.sleep(0.05)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual({n: self.get(n) for n in self.listing()}, before)


if __name__ == "__main__":
    paths = [os.path.abspath(p) for p in sys.argv[1:5]]
    if len(sys.argv) > 6 and sys.argv[6].lower().endswith(".exe"):
        WindowsTest.pendwriter = os.path.abspath(sys.argv.pop(6))
    if len(sys.argv) > 5 and sys.argv[5].lower().endswith(".exe"):
        WindowsTest.holdopen = os.path.abspath(sys.argv.pop(5))
    del sys.argv[1:5]
    harness.set_platform(paths[0])
    WindowsTest.tools = tools(paths)
    artinfo = WindowsTest.tools[2]
    WindowsTest.sheet = Tool("artinfo -s", artinfo.binary, artinfo.files,
                             lambda out: ["-s", out, "t.art", "p.dat"], AI_CREATE, 1, artinfo.old)
    unittest.main(verbosity=2)
