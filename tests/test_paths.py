"""Output paths: a run writes exactly where a plain create-or-truncate open
would write, and fails exactly where that open fails, with the tool's
"could not create" line and the old file untouched.

    test_paths.py TILESTACK FRAMENUDGE ARTINFO

One table: each row sets up a path, says whether the tool may write it, and
what must hold afterwards. Where `sh -c ': > PATH'` says something about the
row, the shell's plain open must agree with the tool."""

import os
import shlex
import signal
import stat
import subprocess
import sys
import time
import unittest

import harness
from messages import AI_NOTBMP
from test_outputs import OLD, Tool

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY, OTHER = 65534, 1000


def as_uid(uid):
    if uid is None:
        return None

    def switch():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return switch


def tree(top):
    """Every name below top with its content, link target or kind, and
    owner and mode."""
    seen = {}
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = ("file", f.read())
            else:
                what = ("dir",)
            seen[os.path.relpath(path, top)] = what + (st.st_uid, st.st_mode)
    return seen


class Row:
    """path: what the tool is given; user: who runs it (None: the test's
    user); target: the file that must hold the new content (None: the row
    is refused); needs: why the row cannot run here, or None; shell: a shell
    command line around the tool ({tool} stands for it), for descriptor
    paths; check: more to assert afterwards."""

    def __init__(self, name, setup, refused=False, user=None, needs=None, shell=None, check=None,
                 compare_shell=True, holds=None):
        self.name, self.setup, self.refused, self.user = name, setup, refused, user
        self.needs, self.shell, self.check, self.compare_shell = needs, shell, check, compare_shell
        # A file the row's descriptor leads to, and what it holds before
        # the run: artinfo draws no picture over a file that is not one.
        self.holds = holds


class PathTest(harness.ToolTest):

    tools = []

    def mkdir(self, name, mode=0o755, uid=None):
        path = self.path(name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if uid is not None:
            os.chown(path, uid, uid)
        return path

    def file(self, name, mode=0o644, uid=None, data=OLD):
        self.put(name, data)
        os.chmod(self.path(name), mode)
        if uid is not None:
            os.chown(self.path(name), uid, uid)
        return name

    def protect_symlinks(self):
        with open("/proc/sys/fs/protected_symlinks") as f:
            was = f.read().strip()
        with open("/proc/sys/fs/protected_symlinks", "w") as f:
            f.write("1")

        def restore():
            with open("/proc/sys/fs/protected_symlinks", "w") as f:
                f.write(was)
        self.addCleanup(restore)

    # The rows' set-ups: each returns the path to give the tool and the file
    # that then holds the new content.

    def own_read_only(self):
        self.mkdir(".", 0o755, NOBODY)
        return self.file("o", 0o444, NOBODY), None

    def others_read_only(self):
        self.mkdir(".", 0o777)
        return self.file("o", 0o444), None

    def planted_link(self, dangling):
        self.protect_symlinks()
        self.mkdir("private", 0o700)
        if not dangling:
            self.file("private/file", 0o600)
        self.mkdir("shared", 0o1777)
        os.symlink(self.path("private/file"), self.path("shared/out.vox"))
        os.lchown(self.path("shared/out.vox"), NOBODY, NOBODY)
        return "shared/out.vox", None

    def loop(self):
        os.symlink("b", self.path("a"))
        os.symlink("a", self.path("b"))
        return "a", None

    def chain(self, n):
        self.file("real")
        os.symlink("real", self.path("l0"))
        for i in range(1, n):
            os.symlink("l%d" % (i - 1), self.path("l%d" % i))
        return "l%d" % (n - 1), ("real" if n <= 40 else None)

    def directory(self):
        self.mkdir("d")
        return "d", None

    def long_name(self):
        return "n" * 256, None

    def bind_mount(self):
        self.file("source")
        self.file("mounted")
        done = subprocess.run(["mount", "--bind", self.path("source"), self.path("mounted")],
                              capture_output=True)
        if done.returncode:
            self.skipTest("cannot bind-mount: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", self.path("mounted")], check=True)
        return "mounted", "source"

    def sticky_others_writable(self):
        self.mkdir(".", 0o1777)
        return self.file("o", 0o666, OTHER), "o"

    def private(self):
        return self.file("o", 0o600), "o"

    def acl_and_attribute(self):
        self.file("o", 0o640)
        done = subprocess.run(["setfacl", "-m", "u:%d:rw" % NOBODY, self.path("o")], capture_output=True)
        if done.returncode:
            self.skipTest("setfacl: " + done.stderr.decode().strip())
        os.setxattr(self.path("o"), "user.note", b"keep")
        self.acl = os.getxattr(self.path("o"), "system.posix_acl_access")
        return "o", "o"

    def unsettable_attribute(self):
        self.mkdir(".", 0o755, NOBODY)
        self.file("o", 0o644, NOBODY)
        try:
            os.setxattr(self.path("o"), "security.note", b"root's")
        except OSError as e:
            self.skipTest("cannot set a security. attribute: %s" % e)
        return "o", "o"

    def owned_by_other(self):
        return self.file("o", 0o664, OTHER), "o"

    def setuid(self):
        return self.file("o", 0o6755), "o"

    def dangling(self):
        os.symlink("made.vox", self.path("dangling"))
        return "dangling", "made.vox"

    def no_inode_left(self):
        disk = self.mkdir("disk")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=2", "tmpfs", disk],
                              capture_output=True)
        if done.returncode:
            self.skipTest("cannot mount a small tmpfs: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        return self.file("disk/old"), None

    def deleted_descriptor(self):
        return "/proc/self/fd/5", None

    def nothing(self):
        return "out.vox", "out.vox"

    def rows(self):
        acl_tools = "setfacl" if subprocess.run(["sh", "-c", "command -v setfacl"],
                                                capture_output=True).returncode == 0 else None
        return [
            Row("own 0444 file", self.own_read_only, refused=True, user=NOBODY,
                needs=None if ROOT else "root, to run as another user"),
            Row("another user's 0444 file in a 0777 directory", self.others_read_only, refused=True,
                user=NOBODY, needs=None if ROOT else "root, to own a file another user runs on"),
            Row("planted link, protected_symlinks=1", lambda: self.planted_link(False), refused=True,
                needs=self.sysctl_needs()),
            Row("planted dangling link, protected_symlinks=1", lambda: self.planted_link(True),
                refused=True, needs=self.sysctl_needs()),
            Row("link loop", self.loop, refused=True),
            Row("chain of 41 links", lambda: self.chain(41), refused=True),
            Row("chain of 8 links", lambda: self.chain(8), check=self.links_kept),
            Row("link that leads nowhere", self.dangling,
                check=lambda: self.assertEqual(os.readlink(self.path("dangling")), "made.vox")),
            Row("a directory", self.directory, refused=True),
            Row("no inode for the temporary file", self.no_inode_left, refused=True,
                needs=None if ROOT else "root, to mount", compare_shell=False),
            Row("empty name", lambda: ("", None), refused=True),
            Row("256-byte name", self.long_name, refused=True),
            Row("no file yet", self.nothing, check=self.plain_create_mode),
            Row("bind-mounted target", self.bind_mount, needs=None if ROOT else "root, to mount"),
            Row("another user's writable file in a sticky directory", self.sticky_others_writable,
                user=NOBODY, check=lambda: self.assertOwner("o", OTHER),
                needs=None if ROOT else "root, to run as two users"),
            Row("private file", self.private, check=lambda: self.assertMode("o", 0o600)),
            Row("ACL and extended attribute", self.acl_and_attribute, check=self.attributes_kept,
                needs=None if acl_tools else "setfacl (Debian's acl)"),
            Row("an attribute the user may not set", self.unsettable_attribute, user=NOBODY,
                check=lambda: self.assertEqual(os.getxattr(self.path("o"), "security.note"), b"root's"),
                needs=None if ROOT else "root, to set a security. attribute"),
            Row("owner and group carried", self.owned_by_other, check=lambda: self.assertOwner("o", OTHER),
                needs=None if ROOT else "root, to own a file as another user"),
            Row("setuid and setgid bits dropped", self.setuid, check=lambda: self.assertMode("o", 0o755)),
            Row("/dev/stdout into a pipe", lambda: ("/dev/stdout", None), shell="{tool} | cat > f",
                check=lambda: self.assertEqual(self.get("f"), self.written())),
            Row("/dev/stdout into > f", lambda: ("/dev/stdout", None), shell="{tool} > f",
                check=lambda: self.assertEqual(self.get("f"), self.written())),
            Row("/dev/stdout into >> f", lambda: (self.file("f", data=b"log\n") and "/dev/stdout", None),
                shell="{tool} >> f", holds=("f", b"log\n"), check=lambda: self.assertEqual(self.get("f"), b"log\n" + self.written())),
            Row("/dev/stdout after a header", lambda: ("/dev/stdout", None), shell="{{ echo header; {tool}; }} > f", holds=("f", b"header\n"),
                check=lambda: self.assertEqual(self.get("f"), b"header\n" + self.written())),
            Row("/dev/fd/5 with 5>>log", lambda: (self.file("log", data=b"log\n") and "/dev/fd/5", None),
                shell="{tool} 5>>log", holds=("log", b"log\n"), check=lambda: self.assertEqual(self.get("log"), b"log\n" + self.new)),
            Row("the run's standard input", lambda: (self.file("o"), None), shell="{tool} < o",
                check=lambda: self.assertEqual(self.get("o"), self.new)),
            Row("/proc/self/fd/N of a deleted file", self.deleted_descriptor,
                shell="exec 5<>gone; rm gone; {tool}; cat /dev/fd/5 > f",
                check=lambda: self.assertEqual(self.get("f"), self.new)),
        ]

    def sysctl_needs(self):
        if not ROOT:
            return "root, to set fs.protected_symlinks"
        if not os.access("/proc/sys/fs/protected_symlinks", os.W_OK):
            return "fs.protected_symlinks cannot be set here"
        return None

    def written(self):
        """What the tool writes to standard output and the output together,
        when both are one descriptor: its lines, then the output."""
        return "".join(line + "\n" for line in self.lines).encode() + self.new

    def links_kept(self):
        self.assertEqual(os.readlink(self.path("l0")), "real")
        self.assertEqual(os.readlink(self.path("l7")), "l6")

    def plain_create_mode(self):
        mask = os.umask(0)
        os.umask(mask)
        self.assertMode("out.vox", 0o666 & ~mask)

    def attributes_kept(self):
        self.assertEqual(os.getxattr(self.path("o"), "user.note"), b"keep")
        self.assertEqual(os.getxattr(self.path("o"), "system.posix_acl_access"), self.acl)

    def assertOwner(self, name, uid):
        st = os.stat(self.path(name))
        self.assertEqual((st.st_uid, st.st_gid), (uid, uid))

    def assertMode(self, name, mode):
        self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), mode)

    def fresh(self, tool):
        """An empty directory holding the tool's inputs, readable by all."""
        subprocess.run(["umount", "-q"] + [os.path.join(self.dir, n) for n in os.listdir(self.dir)],
                       capture_output=True)
        subprocess.run(["rm", "-rf", self.dir], check=True)
        os.mkdir(self.dir)
        os.chmod(self.dir, 0o755)
        files = tool.inputs(4096)
        for name, data in files.items():
            self.file(name, 0o644, data=data)
        return files

    def test_output_paths(self):
        if harness.WINDOWS:
            self.skipTest("Linux paths: links, descriptors, owners, ACLs")
        os.chmod(os.path.dirname(self.dir), 0o755)
        for tool in self.tools:
            self.binary = tool.binary
            for row in self.rows():
                with self.subTest(tool=tool.name, row=row.name):
                    if row.needs:
                        self.skipTest("needs " + row.needs)
                    self.run_row(tool, row)
                    self.doCleanups()

    def run_row(self, tool, row):
        files = self.fresh(tool)
        self.lines, self.new = tool.expected(files, 4096)
        path, target = row.setup()
        before = tree(self.dir)
        args = tool.args(path, 4096)
        if row.shell:
            line = row.shell.format(tool=shlex.join(harness.command(tool.binary, args)))
            done = subprocess.run(["sh", "-c", line], cwd=self.dir, env=harness.ENV, capture_output=True,
                                  preexec_fn=as_uid(row.user))
            if tool.name == "artinfo" and row.holds:
                name, held = row.holds
                self.assertEqual(done.returncode, 1)
                # Its line lands in f where standard output is f.
                printed = self.get(name)[len(held):] if name == "f" else done.stdout
                self.assertEqual(printed.decode(), AI_NOTBMP + "\n")
                self.assertEqual(self.get(name)[:len(held)], held)
                return
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n or "deleted" in n], [])
            row.check()
            return
        r = self.run_tool(*args, preexec_fn=as_uid(row.user))
        if row.refused:
            self.assertRun(r, *tool.failed_create(self.lines))
            self.assertEqual(tree(self.dir), before)
        else:
            self.assertRun(r, self.lines, 0)
            self.assertEqual(self.get(target), self.new)
            self.assertEqual([n for b, _, fs in os.walk(self.dir) for n in fs if ".tmp-" in n], [])
        if row.check:
            row.check()
        if row.compare_shell and path:
            self.doCleanups()
            self.fresh(tool)
            row.setup()
            sh = subprocess.run(["sh", "-c", ': > "$1"', "sh", path], cwd=self.dir, capture_output=True,
                                preexec_fn=as_uid(row.user))
            self.assertEqual(sh.returncode != 0, row.refused, "the shell's plain open disagrees")


# Each case of the README's table of output paths, and the tests that show
# it: rows of PathTest's table, or test methods.
README_CASES = {
    "no file at the path": ["no file yet", "OutputTest.test_permission_bits"],
    "a regular file with one link": ["private file", "ACL and extended attribute", "owner and group carried",
                                     "TemporaryFileTest.test_mode_and_name_mid_write"],
    "setuid and setgid bits": ["setuid and setgid bits dropped"],
    "a symbolic link, or a chain of up to 40": ["chain of 8 links", "OutputTest.test_symbolic_link_stays_a_link"],
    "a link that leads nowhere": ["link that leads nowhere", "OutputTest.test_link_that_leads_nowhere"],
    "a file the user may not write": ["own 0444 file", "another user's 0444 file in a 0777 directory",
                                      "WindowsPathTest.test_read_only_is_refused"],
    "a link loop, a chain of more than 40 links, a link that `fs.protected_symlinks` refuses": [
        "link loop", "chain of 41 links", "planted link, protected_symlinks=1",
        "planted dangling link, protected_symlinks=1"],
    "a directory, an empty name, a name too long for its directory": ["a directory", "empty name", "256-byte name"],
    "a device, a FIFO or a terminal": ["OutputTest.test_device_is_written_in_place"],
    "a file with other hard links": ["OutputTest.test_hard_links_all_see_the_new_content"],
    "the file that is already the run's standard input, output or error": ["the run's standard input"],
    "`/dev/stdout`, `/dev/stderr`, `/dev/fd/N`, `/proc/self/fd/N`": [
        "/dev/stdout into a pipe", "/dev/stdout into > f", "/dev/stdout into >> f", "/dev/stdout after a header",
        "/dev/fd/5 with 5>>log", "/proc/self/fd/N of a deleted file"],
    "a writable file in a directory in which no file can be made beside it": [
        "OutputTest.test_read_only_directory_with_a_writable_file"],
    "an extended attribute that cannot be given to the new file": ["an attribute the user may not set"],
    "a rename refused once the new file is whole": [
        "bind-mounted target", "another user's writable file in a sticky directory",
        "WindowsPathTest.test_held_open_by_another_program"],
    "no room for the temporary file": ["no inode for the temporary file"],
    "a write, the flush or the close fails": ["OutputTest.test_failed_writes_keep_the_old_file",
                                              "OutputTest.test_full_disk_keeps_the_old_file"],
    "the path leads to another file by the time the new one is whole": [
        "TemporaryFileTest.test_path_changed_mid_write", "OutputTest.test_concurrent_writers_leave_one_whole_result"],
    "a signal that ends the process and can be caught": [
        "TemporaryFileTest.test_every_ending_signal_removes_it", "TemporaryFileTest.test_signal_at_any_moment_of_the_start",
        "OutputTest.test_ignored_hangup_stays_ignored"],
    "`SIGPIPE`, `SIGXFSZ`": ["TemporaryFileTest.test_file_size_limit_is_a_failed_write"],
    "`SIGKILL`, or a power cut": ["OutputTest.test_killed_run_leaves_old_or_new"],
}


class ReadmeTableTest(unittest.TestCase):

    def test_every_case_of_the_readme_table_is_tested(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## Output files"):]
        section = section[:section.index("\n## ", 1)]
        cases = [line.split(" | ")[0][2:] for line in section.splitlines()
                 if line.startswith("| ") and not line.startswith("| case ")]
        # A case's text may go on in brackets with examples.
        cases = [c.split(" (")[0] if c.split(" (")[0] in README_CASES else c for c in cases]
        self.assertEqual(sorted(cases), sorted(README_CASES))
        import test_outputs
        classes = {"OutputTest": test_outputs.OutputTest, "PathTest": PathTest,
                   "TemporaryFileTest": TemporaryFileTest, "WindowsPathTest": WindowsPathTest}
        rows = {row.name for row in PathTest("test_output_paths").rows()}
        for case, tests in README_CASES.items():
            for name in tests:
                if "." in name and name.split(".")[0] in classes:
                    cls, method = name.split(".")
                    self.assertTrue(hasattr(classes[cls], method), "%s: no test %s" % (case, name))
                else:
                    self.assertIn(name, rows, case)


class TemporaryFileTest(harness.ToolTest):
    """The temporary file while the run writes it: stopped mid-write, it is
    0600 whatever the old file's mode, with a name that is valid UTF-8 and
    fits a directory entry; every ending signal that can be caught removes
    it."""

    tools = []
    SIZE = 32 << 20

    def start(self, tool, out, **popen):
        self.binary = tool.binary
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        files = tool.inputs(self.SIZE)
        for name, data in files.items():
            self.put(name, data)
        self.put(out, OLD)
        os.chmod(self.path(out), 0o644)
        proc = subprocess.Popen(harness.command(tool.binary, tool.args(out, self.SIZE)), cwd=self.dir,
                                env=harness.ENV, stdout=subprocess.DEVNULL, **popen)
        self.addCleanup(self.end, proc)
        return files, proc

    def end(self, proc):
        """A run a failed check left stopped must not outlive the test."""
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def stopped_with_temporary(self, proc):
        """Stops the run once its temporary file has content; its name."""
        deadline = time.monotonic() + 30
        while True:
            temps = [n for n in os.listdir(self.dir) if ".tmp-" in n]
            if temps and os.stat(self.path(temps[0])).st_size > 0:
                proc.send_signal(signal.SIGSTOP)
                return temps[0]
            self.assertIsNone(proc.poll(), "ended before its temporary file had content")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.0005)

    def test_mode_and_name_mid_write(self):
        if harness.WINDOWS:
            self.skipTest("Windows files have no mode; wine cannot stop a program")
        # 243 bytes of UTF-8, so that a cut at an even byte count would split
        # a two-byte sequence.
        name = "x" + "\u043c\u043e\u0434\u0435\u043b\u044c" * 20 + ".bin"
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                files, proc = self.start(tool, name)
                temp = self.stopped_with_temporary(proc)
                self.assertEqual(stat.S_IMODE(os.stat(self.path(temp)).st_mode), 0o600)
                temp.encode("utf-8")  # a cut inside a sequence would not encode back
                self.assertLessEqual(len(os.fsencode(temp)), 255)
                proc.send_signal(signal.SIGCONT)
                self.assertEqual(proc.wait(), 0)
                self.assertEqual(self.get(name), tool.expected(files, self.SIZE)[1])
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o644)

    def test_path_changed_mid_write(self):
        """Replaced meanwhile by another run's regular file, that file is
        replaced; by anything else, the run fails and touches nothing."""
        if harness.WINDOWS:
            self.skipTest("wine cannot stop a program")
        for tool in self.tools:
            for what in ("another run's file", "a directory", "a link elsewhere"):
                with self.subTest(tool=tool.name, path=what):
                    files, proc = self.start(tool, "out.bin")
                    self.stopped_with_temporary(proc)
                    os.remove(self.path("out.bin"))
                    if what == "another run's file":
                        self.put("out.bin", b"another run's result")
                    elif what == "a directory":
                        os.mkdir(self.path("out.bin"))
                    else:
                        self.put("elsewhere", b"not ours")
                        os.symlink("elsewhere", self.path("out.bin"))
                    proc.send_signal(signal.SIGCONT)
                    status = proc.wait()
                    temps = [n for n in os.listdir(self.dir) if ".tmp-" in n]
                    self.assertEqual(temps, [])
                    if what == "another run's file":
                        self.assertEqual(status, 0)
                        self.assertEqual(self.get("out.bin"), tool.expected(files, self.SIZE)[1])
                    elif what == "a directory":
                        self.assertNotEqual(status, 0)
                        self.assertEqual(os.listdir(self.path("out.bin")), [])
                        os.rmdir(self.path("out.bin"))
                    else:
                        self.assertNotEqual(status, 0)
                        self.assertEqual(self.get("elsewhere"), b"not ours")
                        self.assertEqual(os.readlink(self.path("out.bin")), "elsewhere")
                        os.remove(self.path("out.bin"))

    def test_every_ending_signal_removes_it(self):
        if harness.WINDOWS:
            self.skipTest("wine ends a Windows program on a signal without its handlers")
        sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGALRM, signal.SIGUSR1,
                signal.SIGUSR2, signal.SIGIO, signal.SIGPROF, signal.SIGVTALRM, signal.SIGXCPU, signal.SIGPWR]
        for tool in self.tools:
            for sig in sigs:
                with self.subTest(tool=tool.name, signal=sig.name):
                    files, proc = self.start(tool, "out.bin")
                    self.stopped_with_temporary(proc)
                    proc.send_signal(sig)
                    proc.send_signal(signal.SIGCONT)
                    self.assertEqual(proc.wait(), -sig)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted(list(files) + ["out.bin"]))
                    self.assertEqual(self.get("out.bin"), OLD)

    def test_signal_at_any_moment_of_the_start(self):
        """SIGTERM early in many short runs, around the moment the temporary
        file is made: none is left behind."""
        if harness.WINDOWS:
            self.skipTest("wine ends a Windows program on a signal without its handlers")
        import random
        rng = random.Random(3)
        tool = self.tools[0]
        self.binary = tool.binary
        for name, data in tool.inputs(4096).items():
            self.put(name, data)
        t = time.monotonic()
        self.assertEqual(self.run_tool(*tool.args("out.bin", 4096)).status, 0)
        duration = time.monotonic() - t
        for k in range(150):
            proc = subprocess.Popen(harness.command(tool.binary, tool.args("out.bin", 4096)), cwd=self.dir,
                                    env=harness.ENV, stdout=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, duration))
            proc.send_signal(signal.SIGTERM)
            proc.wait()
            self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [], "run %d" % k)

    def test_file_size_limit_is_a_failed_write(self):
        """Started with SIGXFSZ at its default action, the tool ignores it
        itself and reports the write."""
        if harness.WINDOWS:
            self.skipTest("Windows has no SIGXFSZ")
        import resource
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                self.binary = tool.binary
                files = tool.inputs(self.SIZE)
                for name, data in files.items():
                    self.put(name, data)
                self.put("out.bin", OLD)
                lines, _ = tool.expected(files, self.SIZE)

                def limited():
                    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
                r = self.run_tool(*tool.args("out.bin", self.SIZE), preexec_fn=limited)
                self.assertRun(r, *tool.failed_write(lines))
                self.assertEqual(self.get("out.bin"), OLD)


class WindowsPathTest(harness.ToolTest):
    """What Windows decides about a path: a read-only file is refused, a
    hidden one stays hidden, one another program holds open is written in
    place."""

    tools = []
    holdopen = None

    def setUp(self):
        super().setUp()
        if not harness.WINDOWS:
            self.skipTest("Windows file attributes and sharing")

    def attrib(self, *args):
        done = subprocess.run(harness.RUNNER + ["attrib"] + list(args), cwd=self.dir, env=harness.ENV,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("latin-1")

    def prepare(self, tool):
        self.binary = tool.binary
        files = tool.inputs(4096)
        for name, data in files.items():
            self.put(name, data)
        self.put("o", OLD)
        return tool.expected(files, 4096)

    def test_read_only_is_refused(self):
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                lines, _ = self.prepare(tool)
                self.attrib("+r", "o")
                self.assertRun(self.run_tool(*tool.args("o", 4096)), *tool.failed_create(lines))
                self.attrib("-r", "o")
                self.assertEqual(self.get("o"), OLD)
                self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [])

    def test_hidden_stays_hidden(self):
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                lines, new = self.prepare(tool)
                self.attrib("+h", "o")
                self.assertRun(self.run_tool(*tool.args("o", 4096)), lines, 0)
                self.assertEqual(self.get("o"), new)
                self.assertIn("H", self.attrib("o").split("o")[0])

    def test_held_open_by_another_program(self):
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                lines, new = self.prepare(tool)
                holder = subprocess.Popen(harness.RUNNER + [self.holdopen, "o"], cwd=self.dir, env=harness.ENV,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"open")
                    self.assertRun(self.run_tool(*tool.args("o", 4096)), lines, 0)
                    self.assertEqual(self.get("o"), new)
                finally:
                    holder.stdin.close()
                    holder.wait()
                self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [])


if __name__ == "__main__":
    names = ("tilestack", "framenudge", "artinfo")
    paths = [os.path.abspath(p) for p in sys.argv[1:4]]
    if len(sys.argv) > 4 and sys.argv[4].lower().endswith(".exe"):
        WindowsPathTest.holdopen = os.path.abspath(sys.argv.pop(4))
    del sys.argv[1:4]
    harness.set_platform(paths[0])
    PathTest.tools = TemporaryFileTest.tools = WindowsPathTest.tools = [Tool(n, p) for n, p in zip(names, paths)]
    unittest.main(verbosity=2)
