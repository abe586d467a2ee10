"""How the tools replace their output file: whole or not at all.

    test_outputs.py TILESTACK FRAMENUDGE ARTINFO MD2INFO [PENDWRITE]

A write that fails part way (a file size limit, a full disk), a kill, or a
second run writing the same path at the same time must leave the old file
as it was or the complete new one, never a mix or a cut-off file; and the
file behind the name keeps what a user set up: a symbolic link stays a link,
hard links all see the new content, permission bits carry over, devices are
written in place."""

import os
import random
import shutil
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import kvxbatch
from formats import art, bmp, md2, nudge, vox
from messages import AI_CREATE, AI_NOTBMP, AI_WRITE, FN_CREATE, FN_WRITE, TS_CREATE, TS_WRITE

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0

# It starts as a BMP does, so that artinfo may replace it too.
OLD = b"BM, the user's earlier file, which must survive " * 50

# A 64 x 64 tile at position 1, after a small one.
BIG_TILE = bytes((7 * i) % 251 for i in range(64 * 64))
ART = art([(2, 2, b"abcd"), (64, 64, BIG_TILE)], start=30)
PALETTE = bytes(range(256)) * 3


# A model of two triangles for md2info to draw.
MODEL = md2([((0.5, 0.25, 1.0), (-8.0, 4.0, 0.0))], framesize=40 + 4 * 4, tail=b"")


def frames(n):
    return [((0.5, 0.25, 1.0 + i), (-8.0, 4.0, 0.125 * i)) for i in range(n)]


class Tool:
    """One tool's job: its inputs, the arguments that write `out`, and what a
    successful run prints and writes."""

    def __init__(self, name, binary):
        self.name, self.binary = name, binary
        self.picture = None

    def picture_side(self, size):
        return max(8, min(4095, int(size ** 0.5)))  # artinfo draws no larger

    def inputs(self, size):
        if self.name == "md2info":
            return {"m.md2": MODEL}
        if self.name == "tilestack":
            return {"tiles.art": ART, "pal.dat": PALETTE}
        if self.name == "artinfo":
            side = self.picture_side(size)
            tile = bytes(i % 253 for i in range(side * side)) if side <= 1024 else bytes(side * side)
            return {"tile.art": art([(side, side, tile)]), "pal.dat": PALETTE}
        # Eight frame records, then a tail that makes up the size.
        return {"in.md2": md2(frames(8), framesize=1040, tail=bytes(max(size - 8 * 1040, 0)))}

    def args(self, out, size):
        if self.name == "md2info":
            return ["-b", "0", out, "m.md2"]
        if self.name == "tilestack":
            return ["tiles.art", "1", str(max(size // len(BIG_TILE), 1)), "pal.dat", out]
        if self.name == "artinfo":
            return ["-b", "0", out, "tile.art", "pal.dat"]
        return ["in.md2", out, "1.5"]

    def input_name(self):
        # FRAMENUDGE refuses equal names, not two paths to one file;
        # tilestack, artinfo and md2info refuse to write over an input at all.
        return {"tilestack": None, "artinfo": None, "md2info": None}.get(self.name, "./in.md2")

    def expected(self, files, size):
        if self.name == "md2info":
            # What the program draws is its own tests' business; here it is
            # where the picture goes: the bytes a plain run writes.
            if self.picture is None:
                with tempfile.TemporaryDirectory() as d:
                    for name, data in files.items():
                        with open(os.path.join(d, name), "wb") as f:
                            f.write(data)
                    r = harness.run(self.binary, self.args("p.bmp", size), d)
                    assert r.status == 0, r.lines
                    with open(os.path.join(d, "p.bmp"), "rb") as f:
                        self.picture = f.read()
            return [], self.picture
        if self.name == "tilestack":
            return [], vox(max(size // len(BIG_TILE), 1), 64, 64, BIG_TILE, PALETTE)
        if self.name == "artinfo":
            side = self.picture_side(size)
            return [], bmp(side, side, files["tile.art"][24:], PALETTE)
        return nudge(files["in.md2"], 1.5)

    # Each tool's "could not create" and "failure writing" lines.
    FAILURES = {"tilestack": (TS_CREATE, TS_WRITE), "artinfo": (AI_CREATE, AI_WRITE),
                "md2info": (AI_CREATE, AI_WRITE), "framenudge": (FN_CREATE, FN_WRITE)}

    def failed(self, lines, which):
        """What a run prints and returns when its output fails: FRAMENUDGE
        after its frame lines, with status 7; the others alone, with 1."""
        line = self.FAILURES[self.name][which]
        return (lines + [line], 7) if self.name == "framenudge" else ([line], 1)

    def failed_create(self, lines):
        return self.failed(lines, 0)

    def failed_write(self, lines):
        return self.failed(lines, 1)


class OutputTest(harness.ToolTest):

    tools = []
    pendwriter = None

    def prepare(self, tool, size=4096):
        """Empties the directory and puts the tool's inputs in it; run_tool
        then runs this tool."""
        self.binary = tool.binary
        for name in self.listing():
            path = self.path(name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        files = tool.inputs(size)
        for name, data in files.items():
            self.put(name, data)
        return files

    def start(self, tool, args, **popen):
        """A run of the tool in the background, with every signal at its
        default action."""
        popen.setdefault("preexec_fn", harness.children_with_default_signals)
        return subprocess.Popen(harness.command(tool.binary, args), cwd=self.dir, env=harness.ENV,
                                stdout=subprocess.DEVNULL, **popen)

    def wait_for_new_file(self, proc):
        """Until the run's new file, without a name, has content."""
        deadline = time.monotonic() + 30
        while not harness.writing(proc.pid, self.dir):
            self.assertIsNone(proc.poll(), "ended before its new file had content")
            self.assertLess(time.monotonic(), deadline, "no new file appeared")
            time.sleep(0.001)

    def big_tools(self):
        """The tools whose output can be made large: md2info's picture
        stays small."""
        return [t for t in self.tools if t.name != "md2info"]

    def assertUnchanged(self, before):
        """Every file as it was, and no file added (no temporary file left)."""
        self.assertEqual(self.listing(), sorted(before))
        for name, data in before.items():
            self.assertEqual(self.get(name), data, name)

    def test_failed_writes_keep_the_old_file(self):
        """A file size limit stops the write at many places; the old file,
        an input or an unrelated one, is left byte for byte."""
        size = 200000
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool, size)
                lines, new = tool.expected(files, size)
                for target in filter(None, ("old.bin", tool.input_name())):
                    # Places inside the output: md2info's picture is small.
                    for limit in [n for n in (0, 1, 12, 4096, 65536, 150000) if n < len(new)]:
                        with self.subTest(target=target, limit=limit):
                            self.put("old.bin", OLD)
                            before = {n: self.get(n) for n in self.listing()}

                            def limited(limit=limit):
                                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                            r = self.run_tool(*tool.args(target, size), preexec_fn=limited)
                            self.assertRun(r, *tool.failed_write(lines))
                            self.assertUnchanged(before)
                    for name, data in files.items():
                        self.put(name, data)

    def test_full_disk_keeps_the_old_file(self):
        disk = tempfile.mkdtemp()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 capture_output=True)
        if mounted.returncode != 0:
            os.rmdir(disk)
            self.skipTest("cannot mount a small tmpfs to fill: " + mounted.stderr.decode().strip())
        old = os.path.join(disk, "old.bin")
        try:
            size = 400000
            for tool in self.big_tools():
                with self.subTest(tool=tool.name):
                    files = self.prepare(tool, size)
                    lines, _ = tool.expected(files, size)
                    with open(old, "wb") as f:
                        f.write(OLD * 20)
                    r = self.run_tool(*tool.args(old, size))
                    self.assertRun(r, *tool.failed_write(lines))
                    self.assertEqual(os.listdir(disk), ["old.bin"])
                    with open(old, "rb") as f:
                        self.assertEqual(f.read(), OLD * 20)
        finally:
            subprocess.run(["umount", disk], check=True)
            os.rmdir(disk)

    def test_killed_run_leaves_old_or_new(self):
        """SIGKILL at random moments of a large job: the path holds the old
        file or the complete new one. SIGKILL cannot be caught: a file under
        a temporary name may be left by a kill in the moment between its
        naming and its rename over the old one."""
        rng = random.Random(5)
        size = 40 << 20
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files = self.prepare(tool, size)
                _, new = tool.expected(files, size)
                t = time.monotonic()
                self.assertEqual(self.run_tool(*tool.args("out.bin", size)).status, 0)
                duration = time.monotonic() - t
                for k in range(8):
                    self.put("out.bin", OLD)
                    proc = self.start(tool, tool.args("out.bin", size))
                    time.sleep(rng.uniform(0, duration * 1.2))
                    proc.send_signal(signal.SIGKILL)
                    proc.wait()
                    got = self.get("out.bin")
                    self.assertTrue(got in (OLD, new), "a mix or a cut-off file: " + harness.describe(got))
                    for name in self.listing():
                        if name not in files and name != "out.bin":
                            self.assertTrue(name.startswith(".out.bin.tmp-"), name)
                            os.remove(self.path(name))

    def test_interrupted_run_leaves_nothing(self):
        if harness.WINDOWS:
            self.skipTest("wine ends a Windows program on SIGTERM without its handlers")
        size = 256 << 20
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files = self.prepare(tool, size)
                for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(signal=sig.name):
                        for name in self.listing():
                            if name.startswith(".out.bin.tmp-"):
                                os.remove(self.path(name))  # a failed subtest's
                        self.put("out.bin", OLD)
                        proc = self.start(tool, tool.args("out.bin", size))
                        self.wait_for_new_file(proc)
                        proc.send_signal(sig)
                        self.assertEqual(proc.wait(), -sig)
                        self.assertEqual(self.listing(), sorted(list(files) + ["out.bin"]))
                        self.assertEqual(self.get("out.bin"), OLD)

    def test_ignored_hangup_stays_ignored(self):
        """Started under nohup, a run goes on through SIGHUP to the end."""
        if harness.WINDOWS:
            self.skipTest("Windows programs get no SIGHUP")
        size = 64 << 20

        def nohup():
            harness.children_with_default_signals()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files = self.prepare(tool, size)
                _, new = tool.expected(files, size)
                proc = self.start(tool, tool.args("out.bin", size), preexec_fn=nohup)
                self.wait_for_new_file(proc)
                proc.send_signal(signal.SIGHUP)
                self.assertEqual(proc.wait(), 0)
                self.assertEqual(self.get("out.bin"), new)

    def two_results(self, tool, size):
        """Two runs of the tool that write different content to out.bin:
        their arguments and what each writes."""
        files = self.prepare(tool, size)
        _, first = tool.expected(files, size)
        second_args = tool.args("out.bin", size // 2)
        if tool.name == "tilestack":
            second = tool.expected(files, size // 2)[1]
        elif tool.name == "artinfo":
            files["pal2.dat"] = PALETTE[::-1]
            self.put("pal2.dat", files["pal2.dat"])
            second_args[4] = "pal2.dat"
            side = tool.picture_side(size)
            second = bmp(side, side, files["tile.art"][24:], PALETTE[::-1])
        else:
            second_args[2] = "-3"
            second = nudge(files["in.md2"], -3.0)[1]
        return files, (tool.args("out.bin", size), first), (second_args, second)

    def test_concurrent_writers_leave_one_whole_result(self):
        """Sixteen runs at once, again and again, all succeed; a reader
        meanwhile only ever sees the old file or one whole result."""
        import threading
        size = 1 << 20
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files, (args1, first), (args2, second) = self.two_results(tool, size)
                self.put("out.bin", OLD)
                seen, stop = [], threading.Event()

                def read():
                    while not stop.is_set():
                        got = self.get("out.bin")
                        if got not in (OLD, first, second):
                            seen.append(harness.describe(got))
                reader = threading.Thread(target=read)
                reader.start()
                try:
                    for k in range(6):
                        procs = [self.start(tool, args1 if i % 2 else args2) for i in range(16)]
                        self.assertEqual([p.wait() for p in procs], [0] * 16, "round %d" % k)
                finally:
                    stop.set()
                    reader.join()
                self.assertEqual(seen, [], "a reader saw a partial or empty file")
                self.assertIn(self.get("out.bin"), (first, second))
                self.assertEqual(self.listing(), sorted(list(files) + ["out.bin"]))

    def test_in_place_writes_take_turns(self):
        """A file with another hard link is written in place: runs at once
        take turns, so it ends as one whole result."""
        if harness.WINDOWS:
            self.skipTest("wine: no locks between runs to test")
        size = 4 << 20
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files, (args1, first), (args2, second) = self.two_results(tool, size)
                for k in range(4):
                    self.put("out.bin", OLD)
                    os.link(self.path("out.bin"), self.path("link.bin"))
                    procs = [self.start(tool, args1 if i % 2 else args2) for i in range(6)]
                    self.assertEqual([p.wait() for p in procs], [0] * 6)
                    self.assertIn(self.get("out.bin"), (first, second), "not one whole result")
                    os.remove(self.path("link.bin"))

    def test_signal_waits_for_an_in_place_write(self):
        """SIGTERM while a file is written in place takes effect once the new
        content is whole: never a mix of old and new."""
        if harness.WINDOWS:
            self.skipTest("wine ends a Windows program on a signal without its handlers")
        size = 128 << 20
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files = self.prepare(tool, size)
                _, new = tool.expected(files, size)
                self.put("out.bin", OLD)
                os.link(self.path("out.bin"), self.path("link.bin"))
                proc = self.start(tool, tool.args("out.bin", size))
                deadline = time.monotonic() + 30
                while not 1 << 20 < os.stat(self.path("out.bin")).st_size < len(new) // 2:
                    self.assertIsNone(proc.poll(), "ended before it was caught mid-write")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.0005)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(), -signal.SIGTERM)
                self.assertEqual(self.get("out.bin"), new)

    def test_closed_standard_streams(self):
        """A run started with a standard stream closed does not take its
        output for that stream: the output is still replaced whole, so a
        failed write leaves the old file; and lines printed to a closed
        standard output are lost lines, reported."""
        if harness.WINDOWS:
            self.skipTest("POSIX descriptors")
        import resource
        for tool in self.big_tools():
            for closed in (0, 1, 2):
                with self.subTest(tool=tool.name, closed=closed):
                    files = self.prepare(tool, 1 << 20)
                    self.put("out.bin", OLD)

                    def start(closed=closed):
                        harness.children_with_default_signals()
                        os.close(closed)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
                    proc = subprocess.run(harness.command(tool.binary, tool.args("out.bin", 1 << 20)),
                                          cwd=self.dir, env=harness.ENV, capture_output=True, preexec_fn=start)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertEqual(self.get("out.bin"), OLD)
                    self.assertEqual(self.listing(), sorted(list(files) + ["out.bin"]))
        framenudge = [t for t in self.tools if t.name == "framenudge"]
        for tool in framenudge:
            files = self.prepare(tool)
            _, new = tool.expected(files, 4096)
            done = subprocess.run(["sh", "-c", '"$@" >&-', "sh"] + harness.command(tool.binary,
                                                                                   tool.args("out.bin", 4096)),
                                  cwd=self.dir, env=harness.ENV, capture_output=True)
            self.assertEqual(done.returncode, 8)
            self.assertEqual(self.get("out.bin"), new)

    # Other users on the machine: one who shares a group directory with the
    # run's user, and the group they share.
    OWNER, PEER, GROUP = 1000, 1001, 1001

    def as_user(self, uid, gid=None):
        def switch():
            harness.children_with_default_signals()
            os.setgroups([])
            os.setgid(uid if gid is None else gid)
            os.setuid(uid)
        return switch

    def needs_users(self):
        if harness.WINDOWS or not ROOT:
            self.skipTest("needs root, to run as other users")

    def shared(self, tool, size, owner=0, mode=0o644):
        """The tool's inputs in a directory others may pass through, and
        out.bin, the old file, with its owner and mode; the two results."""
        files, one, two = self.two_results(tool, size)
        os.chmod(self.dir, 0o755)
        for name in files:
            os.chmod(self.path(name), 0o644)
        self.put("out.bin", OLD)
        os.chown(self.path("out.bin"), owner, self.GROUP if owner else 0)
        os.chmod(self.path("out.bin"), mode)
        return files, one, two

    def test_a_readers_lock_never_holds_a_run(self):
        """Another user who may read a file written in place holds a shared
        lock on it for 20 s: the run waits about 2 s for it, then writes as
        the shell would."""
        self.needs_users()
        if not shutil.which("flock"):
            self.skipTest("needs flock (util-linux)")
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files, (args, new), _ = self.shared(tool, 1 << 20)
                os.link(self.path("out.bin"), self.path("link.bin"))
                holder = subprocess.Popen(["flock", "-s", "out.bin", "sleep", "20"], cwd=self.dir,
                                          preexec_fn=self.as_user(self.OWNER))
                try:
                    while subprocess.run(["flock", "-n", "-x", "out.bin", "true"], cwd=self.dir).returncode == 0:
                        self.assertIsNone(holder.poll(), "the holder ended")
                        time.sleep(0.01)
                    t = time.monotonic()
                    r = self.run_tool(*args, timeout=15)
                    took = time.monotonic() - t
                    self.assertIsNone(holder.poll(), "the lock was gone before the run ended")
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual(r.status, 0)
                self.assertLess(took, 3)
                self.assertEqual((self.get("out.bin"), self.get("link.bin")), (new, new))
                os.remove(self.path("link.bin"))

    def test_runs_of_two_users_replacing_and_in_place(self):
        """A group file: its owner's runs replace it, the other user's (who
        may write but not own it) write it in place; 8 of each at once, ten
        times: every run succeeds and the path holds one whole result."""
        self.needs_users()
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files, (args1, first), (args2, second) = self.shared(tool, 1 << 20, self.OWNER, 0o664)
                os.chown(self.dir, 0, self.GROUP)
                os.chmod(self.dir, 0o2775)
                owner, peer = self.as_user(self.OWNER, self.GROUP), self.as_user(self.PEER, self.GROUP)
                for k in range(10):
                    procs = [self.start(tool, args1 if i % 2 else args2, preexec_fn=owner if i < 8 else peer)
                             for i in range(16)]
                    self.assertEqual([p.wait() for p in procs], [0] * 16, "round %d" % k)
                    self.assertIn(self.get("out.bin"), (first, second), "not one whole result")
                st = os.stat(self.path("out.bin"))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (self.OWNER, self.GROUP, 0o664))
                self.assertEqual(self.listing(), sorted(list(files) + ["out.bin"]))

    def test_a_backup_linking_the_file_meanwhile(self):
        """A backup job links the file to a second name for a moment, again
        and again (`ln -f out.bin snap.bin; rm snap.bin`), beside 2,000
        runs: a run that found two links writes in place, and succeeds
        though another replaced the file meanwhile."""
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("2,000 runs: native Linux only")
        import concurrent.futures
        tool = self.big_tools()[0]
        files, (args1, first), (args2, second) = self.two_results(tool, 64 << 10)
        self.put("out.bin", OLD)
        backup = subprocess.Popen(["sh", "-c", "while :; do ln -f out.bin snap.bin; rm -f snap.bin; done"],
                                  stderr=subprocess.DEVNULL,
                                  cwd=self.dir)
        try:
            def run(i):
                return subprocess.run(harness.command(tool.binary, args1 if i % 2 else args2), cwd=self.dir,
                                      env=harness.ENV, capture_output=True).returncode
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                statuses = list(pool.map(run, range(2000)))
        finally:
            backup.kill()
            backup.wait()
        self.assertEqual([i for i, s in enumerate(statuses) if s != 0], [])
        self.assertIn(self.get("out.bin"), (first, second))

    def slowly(self, ms):
        """The fault shim's slow writes, or a skip saying why there are none."""
        why = harness.fault_shim_missing(self.big_tools()[0].binary)
        if why or harness.WINDOWS:
            self.skipTest(why or "POSIX signals")
        return harness.fault_env({"TOOLS_FAULT_SLOWWRITE": ms}, self.path("faults.log"))

    def test_second_signal_stops_an_in_place_write(self):
        """On a slow file system (128 KiB each 0.1 s), the first SIGTERM
        during an in-place write waits for the whole content, printing one
        line where standard error is a terminal; a second one ends the run
        at once, the file cut where the writing stopped."""
        import pty
        import select
        env = self.slowly(100)
        if harness.RUNNER:
            self.skipTest("under an emulator a signal reaches the program when the emulator gets to it, "
                          "so the times this test asks for do not hold")
        for tool in self.big_tools():
            for signals in (1, 2):
                with self.subTest(tool=tool.name, signals=signals):
                    files = self.prepare(tool, 2 << 20)
                    _, new = tool.expected(files, 2 << 20)
                    self.put("out.bin", OLD)
                    os.link(self.path("out.bin"), self.path("link.bin"))
                    master, slave = pty.openpty()
                    try:
                        proc = subprocess.Popen(harness.command(tool.binary, tool.args("out.bin", 2 << 20)),
                                                cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=slave,
                                                preexec_fn=harness.children_with_default_signals)
                        deadline = time.monotonic() + 30
                        while os.stat(self.path("out.bin")).st_size == 0 or self.get("out.bin") == OLD:
                            self.assertIsNone(proc.poll(), "ended before it was caught mid-write")
                            self.assertLess(time.monotonic(), deadline)
                            time.sleep(0.005)
                        proc.send_signal(signal.SIGTERM)
                        # A terminal may hand a line over in pieces.
                        line = ""
                        while not line.endswith("\n"):
                            self.assertTrue(select.select([master], [], [], 5)[0], "no whole line on the terminal")
                            line += os.read(master, 4096).decode()
                        self.assertEqual(line, "Finishing out.bin first: another Ctrl-C stops now\r\n")
                        time.sleep(0.3)
                        self.assertIsNone(proc.poll(), "the first signal did not wait")
                        t = time.monotonic()
                        if signals == 2:
                            proc.send_signal(signal.SIGTERM)
                        self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)
                        took = time.monotonic() - t
                    finally:
                        os.close(master)
                        os.close(slave)
                    got = self.get("out.bin")
                    if signals == 2:
                        self.assertLess(took, 1)
                        self.assertLess(len(got), len(new))
                        self.assertEqual(got, new[:len(got)])
                    else:
                        self.assertEqual(got, new)
                    os.remove(self.path("link.bin"))

    def test_no_line_where_standard_error_is_no_terminal(self):
        env = self.slowly(20)
        tool = self.big_tools()[0]
        files = self.prepare(tool, 1 << 20)
        _, new = tool.expected(files, 1 << 20)
        self.put("out.bin", OLD)
        os.link(self.path("out.bin"), self.path("link.bin"))
        proc = subprocess.Popen(harness.command(tool.binary, tool.args("out.bin", 1 << 20)), cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=harness.children_with_default_signals)
        while self.get("out.bin") == OLD:
            self.assertIsNone(proc.poll(), "ended before it was caught mid-write")
            time.sleep(0.005)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=30)
        self.assertEqual((proc.returncode, err), (-signal.SIGINT, b""))
        self.assertEqual(self.get("out.bin"), new)

    def test_in_place_writers_wait_for_the_one_stopped(self):
        """One run stopped in the middle of an in-place write: another run
        of the same file waits for it instead of emptying the file under it,
        and writes once it is done."""
        env = self.slowly(10)
        for tool in self.big_tools():
            with self.subTest(tool=tool.name):
                files, (args1, first), (args2, second) = self.two_results(tool, 2 << 20)
                self.put("out.bin", OLD)
                os.link(self.path("out.bin"), self.path("link.bin"))
                stopped = subprocess.Popen(harness.command(tool.binary, args1), cwd=self.dir, env=env,
                                           stdout=subprocess.DEVNULL,
                                           preexec_fn=harness.children_with_default_signals)
                try:
                    while self.get("out.bin") == OLD or os.stat(self.path("out.bin")).st_size == 0:
                        self.assertIsNone(stopped.poll(), "ended before it was caught mid-write")
                        time.sleep(0.001)
                    harness.stop(stopped)
                    partial = self.get("out.bin")
                    other = self.start(tool, args2)
                    time.sleep(1)
                    self.assertIsNone(other.poll(), "did not wait for the stopped run")
                    self.assertEqual(self.get("out.bin"), partial, "written under the stopped run")
                finally:
                    stopped.send_signal(signal.SIGCONT)
                self.assertEqual((stopped.wait(), other.wait()), (0, 0))
                self.assertEqual((self.get("out.bin"), self.get("link.bin")), (second, second))
                os.remove(self.path("link.bin"))

    def test_descriptor_path_of_a_closed_standard_stream(self):
        """A standard stream closed at the start is no place to write: its
        descriptor path fails as "could not create", as the shell's `>`."""
        if harness.WINDOWS:
            self.skipTest("POSIX descriptors")
        for tool in self.tools:
            for closed, path in ((2, "/dev/stderr"), (0, "/dev/stdin"), (2, "/dev/fd/2"), (0, "/proc/self/fd/0"),
                                 (1, "/dev/stdout")):
                with self.subTest(tool=tool.name, path=path):
                    files = self.prepare(tool)
                    lines, _ = tool.expected(files, 4096)
                    shell = subprocess.run(["sh", "-c", ': > %s' % path], preexec_fn=lambda: os.close(closed),
                                           capture_output=True)
                    self.assertNotEqual(shell.returncode, 0)
                    r = self.run_tool(*tool.args(path, 4096), preexec_fn=lambda: os.close(closed))
                    want, status = tool.failed_create(lines)
                    if closed == 1:
                        # Its lines are lost too.
                        self.assertEqual((r.lines, r.status), ([], status))
                    else:
                        self.assertRun(r, want, status)
                    self.assertEqual(self.listing(), sorted(files))


    def test_a_batch_under_a_low_descriptor_limit(self):
        """A batch of 200 outputs (new files, replaced ones, one written in
        place) under `ulimit -n 16` is written whole: it commits as often as
        the limit asks. Where not even one output can be opened, the failure
        says that the descriptors ran short."""
        if harness.WINDOWS or not self.pendwriter:
            self.skipTest("POSIX descriptor limits" if harness.WINDOWS else "no pendwrite fixture given")
        names = ["f%03d" % i for i in range(200)]
        for name in names[::3]:
            self.put(name, OLD)
        os.link(self.path("f003"), self.path("link"))

        def limited(n):
            def limit():
                harness.children_with_default_signals()
                resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
            return limit
        r = harness.run(self.pendwriter, names, self.dir, preexec_fn=limited(16))
        self.assertEqual((r.lines, r.status), (["done " + n for n in names], 0))
        for name in names:
            self.assertEqual(self.get(name), name.encode() * 4096, name)
        self.assertEqual(self.get("link"), b"f003" * 4096)
        self.assertEqual(self.listing(), sorted(names + ["link"]))
        r = harness.run(self.pendwriter, ["g1", "g2"], self.dir, preexec_fn=limited(5))
        self.assertEqual((r.lines, r.status), (["failed g1: Too many open files", "failed g2: Too many open files"], 0))
        self.assertEqual(self.listing(), sorted(names + ["link"]))


    def test_a_file_found_at_the_end_is_replaced_only_when_like_the_new_one(self):
        """A batch waits for its commit while its names change: a file like
        the new one (another run's: the same owner, group and mode, no
        attribute) is replaced; one of another mode, with an attribute, or
        (as root) of another user, at a new name or over the old file, is
        left as it is and that output fails."""
        if harness.WINDOWS or not self.pendwriter:
            self.skipTest("POSIX owners and modes" if harness.WINDOWS else "no pendwrite fixture given")
        os.chmod(self.dir, 0o755)
        planted = {"new-like": (0o644, None, None), "new-mode": (0o600, None, None),
                   "old-like": (0o644, None, None), "old-mode": (0o640, None, None),
                   "old-attribute": (0o644, "user.note", None)}
        if ROOT:
            planted["new-user"] = (0o644, None, 65534)
        for name in planted:
            if name.startswith("old-"):
                self.put(name, OLD)
                os.chmod(self.path(name), 0o644)

        def umask():
            harness.children_with_default_signals()
            os.umask(0o022)
        proc = subprocess.Popen(harness.command(self.pendwriter, ["-w"] + list(planted)), cwd=self.dir,
                                env=harness.ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=umask)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline(), b"pending\n")
        for name, (mode, attribute, owner) in planted.items():
            self.put(".x", b"planted " + name.encode())
            os.chmod(self.path(".x"), mode)
            if attribute:
                try:
                    os.setxattr(self.path(".x"), attribute, b"1")
                except OSError as e:
                    self.skipTest("no user. attributes here: %s" % e)
            if owner is not None:
                os.chown(self.path(".x"), owner, owner)
            os.rename(self.path(".x"), self.path(name))
        out, _ = proc.communicate(b"\n", timeout=60)
        like = ("new-like", "old-like")
        self.assertEqual(out.decode().splitlines(), [("done " if n in like else "failed ") + n for n in planted])
        for name in planted:
            self.assertEqual(self.get(name), name.encode() * 4096 if name in like else b"planted " + name.encode())
        self.assertEqual(self.listing(), sorted(planted))


    def test_what_a_pending_output_holds(self):
        """While a batch waits for its commit, a new file holds one
        descriptor, a replacement two (the new file and the old), a file
        written in place none, and outputs of one directory share one."""
        if harness.WINDOWS or harness.RUNNER or not self.pendwriter:
            self.skipTest("a native POSIX build and the pendwrite fixture")
        self.put("old", OLD)
        self.put("linked", OLD)
        os.link(self.path("linked"), self.path("link"))
        names = ["new1", "new2", "new3", "old", "linked"]
        proc = subprocess.Popen([self.pendwriter, "-w"] + names, cwd=self.dir, env=harness.ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                preexec_fn=harness.children_with_default_signals)
        self.addCleanup(proc.kill)
        self.assertEqual(proc.stdout.readline(), b"pending\n")
        held = [os.readlink("/proc/%d/fd/%s" % (proc.pid, fd)) for fd in os.listdir("/proc/%d/fd" % proc.pid)]
        out, _ = proc.communicate(b"\n", timeout=60)
        self.assertEqual(out.decode().splitlines(), ["done " + n for n in names])
        ours = [h for h in held if h.startswith(os.path.realpath(self.dir))]
        # The three new files, the replacement and the old file, the directory.
        self.assertEqual(len(ours), 6, held)
        self.assertEqual(ours.count(os.path.realpath(self.dir)), 1, held)


    def test_failed_run_through_a_dangling_link_leaves_it_empty(self):
        """The shell's create follows a link that leads nowhere and makes the
        file; a run that then fails leaves that file empty, never partial:
        whether the new content was to replace it, or (in an append-only
        directory, where nothing can be renamed) was written into it in
        place, which the trace shows."""
        if harness.WINDOWS:
            self.skipTest("wine shows Windows programs no link that leads nowhere")
        import resource
        for tool, where in ((t, w) for t in self.big_tools() for w in ("replaced", "in place")):
            with self.subTest(tool=tool.name, where=where):
                files = self.prepare(tool, 1 << 20)
                target = "made.bin"
                if where == "in place":
                    if harness.RUNNER or not shutil.which("strace"):
                        self.skipTest("needs strace (Debian's strace) and a native build")
                    os.mkdir(self.path("ad"))
                    done = subprocess.run(["chattr", "+a", self.path("ad")], capture_output=True)
                    if done.returncode:
                        self.skipTest("chattr +a: " + done.stderr.decode().strip())
                    self.addCleanup(subprocess.run, ["chattr", "-a", self.path("ad")], capture_output=True)
                    target = "ad/made.bin"
                os.symlink(target, self.path("dangling.bin"))

                def limited():
                    harness.children_with_default_signals()
                    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
                # ftruncate64 in a 32-bit program.
                trace = ["strace", "-o", self.path("trace"), "-e", "trace=/^ftruncate"] if where == "in place" else []
                try:
                    r = subprocess.run(trace + harness.command(tool.binary, tool.args("dangling.bin", 1 << 20)),
                                       cwd=self.dir, env=harness.ENV, capture_output=True, preexec_fn=limited)
                finally:
                    if trace:
                        subprocess.run(["chattr", "-a", self.path("ad")], check=True)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(self.get(target), b"")
                if trace:
                    with open(self.path("trace")) as f:
                        calls = [line for line in f if line.startswith("ftruncate")]
                    # Emptied before the write, and again after it failed.
                    self.assertEqual(len(calls), 2, calls)
                    os.remove(self.path("trace"))

    def test_fsync_before_the_name(self):
        """The new file is flushed to the disk before it takes its name, so
        a power cut leaves the old file or the whole new one."""
        if harness.WINDOWS or harness.RUNNER or not shutil.which("strace"):
            self.skipTest("needs strace (Debian's strace) and a native build")
        for tool in self.tools:
            for existing in (True, False):
                with self.subTest(tool=tool.name, existing=existing):
                    files = self.prepare(tool)
                    if existing:
                        self.put("out.bin", OLD)
                    log = self.path("trace")
                    done = subprocess.run(["strace", "-o", log, "-e", "trace=fsync,fdatasync,syncfs,linkat,renameat,"
                                           "renameat2,rename,link"] + harness.command(tool.binary,
                                                                                      tool.args("out.bin", 4096)),
                                          cwd=self.dir, env=harness.ENV, capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(log) as f:
                        calls = [line.split("(")[0] for line in f if "(" in line and not line.startswith("+++")]
                    os.remove(log)
                    named = [i for i, c in enumerate(calls) if c in ("linkat", "renameat", "renameat2", "rename")]
                    synced = [i for i, c in enumerate(calls) if c in ("fsync", "fdatasync", "syncfs")]
                    self.assertTrue(named, calls)
                    self.assertTrue(synced and synced[0] < named[0], calls)

    def test_picture_never_replaces_what_it_cannot_check(self):
        """A picture is drawn only over a file that is a BMP (or empty): a
        write-only file is not one it can show to be."""
        if harness.WINDOWS:
            self.skipTest("Windows files have no permission bits")
        for tool in self.tools:
            if tool.name not in ("artinfo", "md2info"):
                continue
            for data in (b"not a picture", b"B not a picture", OLD):
                with self.subTest(tool=tool.name, data=data[:8]):
                    self.prepare(tool)
                    os.chmod(self.dir, 0o755)
                    self.put("out.bin", data)
                    os.chmod(self.path("out.bin"), 0o200)
                    r = self.run_tool(*tool.args("out.bin", 4096),
                                      preexec_fn=(lambda: (os.setgid(65534), os.setuid(65534))) if ROOT else None)
                    os.chmod(self.path("out.bin"), 0o600)
                    self.assertRun(r, [AI_NOTBMP], 1)
                    self.assertEqual(self.get("out.bin"), data)

    def test_symbolic_link_stays_a_link(self):
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool)
                os.makedirs(self.path("real"), exist_ok=True)
                self.put("real/model.bin", OLD)
                os.symlink("real/model.bin", self.path("link.bin"))
                _, new = tool.expected(files, 4096)
                self.assertEqual(self.run_tool(*tool.args("link.bin", 4096)).status, 0)
                self.assertEqual(os.readlink(self.path("link.bin")), "real/model.bin")
                self.assertEqual(self.get("real/model.bin"), new)
                self.assertEqual(os.listdir(self.path("real")), ["model.bin"])

    def test_link_that_leads_nowhere(self):
        """A link to a file in a missing directory: nothing to create it in,
        and the link stays."""
        if harness.WINDOWS:
            self.skipTest("wine shows Windows programs no link that leads nowhere")
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                self.prepare(tool)
                os.symlink("nowhere/none.bin", self.path("dangling.bin"))
                r = self.run_tool(*tool.args("dangling.bin", 4096))
                self.assertNotEqual(r.status, 0)
                self.assertEqual(os.readlink(self.path("dangling.bin")), "nowhere/none.bin")

    def test_hard_links_all_see_the_new_content(self):
        """Written in place, emptied first: an old file longer than the new
        one keeps no tail."""
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool)
                self.put("one.bin", OLD * 400)
                os.link(self.path("one.bin"), self.path("two.bin"))
                _, new = tool.expected(files, 4096)
                self.assertEqual(self.run_tool(*tool.args("one.bin", 4096)).status, 0)
                self.assertEqual((self.get("one.bin"), self.get("two.bin")), (new, new))
                self.assertTrue(os.path.samefile(self.path("one.bin"), self.path("two.bin")))
                self.assertEqual(self.listing(), sorted(list(files) + ["one.bin", "two.bin"]))

    def test_permission_bits(self):
        if harness.WINDOWS:
            self.skipTest("Windows files have no permission bits")
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool)
                self.put("kept.bin", OLD)
                os.chmod(self.path("kept.bin"), 0o604)
                r = self.run_tool(*tool.args("kept.bin", 4096), preexec_fn=lambda: os.umask(0o077))
                self.assertEqual(r.status, 0)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("kept.bin")).st_mode), 0o604)
                # A new file gets what a plain create gives: 0666 less the umask.
                r = self.run_tool(*tool.args("new.bin", 4096), preexec_fn=lambda: os.umask(0o027))
                self.assertEqual(r.status, 0)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("new.bin")).st_mode), 0o640)

    def test_device_is_written_in_place(self):
        null = "NUL" if harness.WINDOWS else "/dev/null"
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool)
                lines, _ = tool.expected(files, 4096)
                self.assertRun(self.run_tool(*tool.args(null, 4096)), lines, 0)
                self.assertEqual(self.listing(), sorted(files))

    def test_read_only_directory_with_a_writable_file(self):
        """No file can be made beside the old one, so it is written in place."""
        if harness.WINDOWS:
            self.skipTest("wine runs as the prefix's owner; no directory permissions to test")
        as_user = None
        if os.geteuid() == 0:
            def as_user():
                os.setgid(65534)
                os.setuid(65534)
        os.chmod(self.dir, 0o755)
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files = self.prepare(tool)
                lines, new = tool.expected(files, 4096)
                os.makedirs(self.path("ro"), exist_ok=True)
                self.put("ro/out.bin", OLD)
                os.chmod(self.path("ro/out.bin"), 0o666)
                os.chmod(self.path("ro"), 0o555)
                for name in files:
                    os.chmod(self.path(name), 0o644)
                try:
                    r = self.run_tool(*tool.args("ro/out.bin", 4096), preexec_fn=as_user)
                    self.assertRun(r, lines, 0)
                    self.assertEqual(self.get("ro/out.bin"), new)
                    self.assertEqual(os.listdir(self.path("ro")), ["out.bin"])
                finally:
                    os.chmod(self.path("ro"), 0o755)


class BatchOutputTest(harness.ToolTest):
    """tilekvx's batch: every model pended, one flush for the batch, then each
    named. Each path ends with its old file or its whole new model, never
    a part, and no temporary file is left."""

    def setUp(self):
        super().setUp()
        self.binary = kvxbatch.require(self)
        kvxbatch.put_inputs(self.dir)

    def put_old(self):
        for n in kvxbatch.NUMBERS:
            self.put("%d.kvx" % n, kvxbatch.OLD)

    def assertOldOrNew(self):
        """Each path holds the old file or the whole new model; nothing else
        is in the directory."""
        names = ["%d.kvx" % n for n in kvxbatch.NUMBERS]
        self.assertEqual(self.listing(), sorted(names + ["pal.dat", "set.art"]))
        for n in kvxbatch.NUMBERS:
            self.assertIn(self.get("%d.kvx" % n), (kvxbatch.OLD, kvxbatch.model(n)), n)

    def test_batch_failed_writes_keep_the_old_files(self):
        """Under a file size limit the models that fit are written and the
        others fail with their lines, their old files byte for byte."""
        sizes = {n: len(kvxbatch.model(n)) for n in kvxbatch.NUMBERS}
        limit = sorted(sizes.values())[COUNT_FITTING]
        self.put_old()

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        r = self.run_tool(*kvxbatch.args(), preexec_fn=limited)
        want = [kvxbatch.written_line(n, "%d.kvx" % n) if sizes[n] <= limit else
                "%d: %s: %d.kvx" % (n, TS_WRITE, n) for n in kvxbatch.NUMBERS]
        self.assertRun(r, want, 1)
        self.assertOldOrNew()
        for n in kvxbatch.NUMBERS:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.model(n) if sizes[n] <= limit else kvxbatch.OLD)

    def test_batch_killed_or_interrupted_leaves_old_or_new(self):
        """A run stopped while its first model waits for the batch's flush:
        by SIGKILL or SIGTERM, each path holds its old file or its whole
        model; SIGTERM also leaves no temporary file."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig):
                if sig == signal.SIGTERM and harness.WINDOWS:
                    self.skipTest("wine ends a Windows program on SIGTERM without its handlers")
                # The run is held where it was seen writing, so that it
                # cannot end before the signal; one that ended before it
                # was held is run again. (Under wine, whose program cannot
                # be held, the slow start gives the signal its time.)
                for _ in range(20):
                    self.put_old()
                    proc = subprocess.Popen(harness.command(self.binary, kvxbatch.args()), cwd=self.dir,
                                            env=harness.ENV, stdout=subprocess.DEVNULL,
                                            preexec_fn=harness.children_with_default_signals)
                    deadline = time.monotonic() + 30
                    while not harness.writing(proc.pid, self.dir) and proc.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "no new file appeared")
                    if proc.poll() is None and not harness.WINDOWS:
                        harness.stop(proc)
                    if proc.poll() is None:
                        break
                else:
                    self.fail("every run ended before it could be held")
                proc.send_signal(sig)
                proc.send_signal(signal.SIGCONT)
                status = proc.wait()
                if sig == signal.SIGKILL:
                    # A named temporary file of the fall-back may stay.
                    for name in self.listing():
                        if ".tmp-" in name:
                            os.remove(self.path(name))
                self.assertOldOrNew()
                self.assertEqual(status, -sig)

    def test_batch_sigterm_at_any_moment_leaves_no_temporary_file(self):
        """SIGTERM at random moments of a batch (writing, flushing, naming),
        with unnamed files and with named temporary ones: each path holds
        its old file or its whole model and no temporary file stays."""
        if harness.WINDOWS:
            self.skipTest("wine ends a Windows program on SIGTERM without its handlers")
        ways = [("unnamed", harness.ENV, None)]
        why = harness.fault_shim_missing(self.binary)
        if not why:
            ways.append(("named", harness.fault_env({"TOOLS_FAULT_NOTMPFILE": 1}, "/dev/null"), None))
        else:
            ways.append(("named", None, why))
        rng = random.Random(1)
        for way, env, skip in ways:
            with self.subTest(way=way):
                if skip:
                    self.skipTest("needs " + skip)
                for _ in range(200):
                    self.put_old()
                    proc = subprocess.Popen(harness.command(self.binary, kvxbatch.args()), cwd=self.dir, env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            preexec_fn=harness.children_with_default_signals)
                    time.sleep(rng.uniform(0, 0.01))
                    proc.send_signal(signal.SIGTERM)
                    status = proc.wait()
                    self.assertOldOrNew()
                    self.assertIn(status, (0, -signal.SIGTERM))

    def test_batch_keeps_links_and_modes(self):
        """Through the batch as through one output: a symbolic link stays a
        link to the new model, hard links all see it, the mode carries
        over, a device is written in place."""
        if harness.WINDOWS:
            self.skipTest("links and modes of a POSIX file system")
        self.put("target", kvxbatch.OLD)
        os.symlink("target", self.path("10.kvx"))
        self.put("11.kvx", kvxbatch.OLD)
        os.link(self.path("11.kvx"), self.path("other"))
        self.put("12.kvx", kvxbatch.OLD)
        os.chmod(self.path("12.kvx"), 0o640)
        r = self.run_tool(*kvxbatch.args())
        self.assertRun(r, [kvxbatch.written_line(n, "%d.kvx" % n) for n in kvxbatch.NUMBERS], 0)
        self.assertTrue(os.path.islink(self.path("10.kvx")))
        self.assertEqual(self.get("target"), kvxbatch.model(10))
        self.assertEqual((self.get("11.kvx"), self.get("other")), (kvxbatch.model(11), kvxbatch.model(11)))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("12.kvx")).st_mode), 0o640)
        self.assertEqual(self.get("12.kvx"), kvxbatch.model(12))
        r = self.run_tool("-p", "pal.dat", "-d", "3", "-o", "/dev/null", "12", "set.art")
        self.assertRun(r, [kvxbatch.written_line(12, "/dev/null")], 0)

    def test_concurrent_batches_leave_one_whole_result(self):
        """Runs writing the same set at once all succeed, each path one whole
        model."""
        self.put_old()
        procs = [subprocess.Popen(harness.command(self.binary, kvxbatch.args()), cwd=self.dir, env=harness.ENV,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(6)]
        for proc in procs:
            out, err = proc.communicate(timeout=120)
            self.assertEqual((proc.returncode, err), (0, b""), out)
        for n in kvxbatch.NUMBERS:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.model(n))
        self.assertEqual(self.listing(), sorted(["%d.kvx" % n for n in kvxbatch.NUMBERS] + ["pal.dat", "set.art"]))


# Of the batch's models, how many fit under the file size limit.
COUNT_FITTING = 5

if __name__ == "__main__":
    names = ("tilestack", "framenudge", "artinfo", "md2info")
    paths = [os.path.abspath(p) for p in sys.argv[1:5]]
    if len(sys.argv) > 5 and not sys.argv[5].startswith("-"):
        OutputTest.pendwriter = os.path.abspath(sys.argv.pop(5))
    del sys.argv[1:5]
    harness.set_platform(paths[0])
    OutputTest.tools = [Tool(n, p) for n, p in zip(names, paths)]
    unittest.main(verbosity=2)
