"""Output paths: a run writes exactly where the shell's own `> path` open
(O_WRONLY | O_CREAT, no truncation) would write, and fails exactly where
that open fails, with the tool's "could not create" line and the old file
untouched.

    test_paths.py TILESTACK FRAMENUDGE ARTINFO MD2INFO [HOLDOPEN.EXE]

One table: each row sets up a path, says whether the tool may write it, and
what must hold afterwards. Where `sh -c ': > PATH'` says something about the
row, the shell's open must agree with the tool. The table runs as the
system is set, again with fs.protected_regular=2 and fs.protected_fifos=1,
and, as root, once more as a plain user.

The test changes a system setting only while it holds the machine's lock
(an abstract socket name, so every suite on the machine takes turns, and
nothing is left behind) and puts it back in a `finally`, also when the
suite is ended by SIGTERM or SIGHUP; it works in a private directory of
its own and changes nothing outside it."""

import contextlib
import itertools
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import kvxbatch
from messages import AI_NOTBMP
from test_outputs import OLD, Tool

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY, OTHER, PLAIN = 65534, 1000, 1001
# The settings are the machine's: every suite on it, of any checkout, takes
# turns with them. The lock is an abstract socket name, which the kernel
# frees with the process and which leaves no file behind.
LOCK = "\0tilestack-tools fs settings"
PROTECTED = {"protected_regular": "2", "protected_fifos": "1"}


def as_uid(uid):
    def switch():
        harness.children_with_default_signals()
        if uid is not None:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    return switch


WATCHED = ("protected_regular", "protected_fifos", "protected_symlinks")


def current(name):
    try:
        with open("/proc/sys/fs/" + name) as f:
            return f.read().strip()
    except OSError:
        return "0"


@contextlib.contextmanager
def machine_lock():
    import socket
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        while True:
            try:
                lock.bind(LOCK)
                break
            except OSError:
                time.sleep(0.05)
        yield
    finally:
        lock.close()


@contextlib.contextmanager
def sysctls(settings):
    """fs.* settings for the time of a block, put back after; yields the
    settings in force. The machine's lock is held meanwhile, so that no
    other suite changes them under the block."""
    with machine_lock():
        was = {}
        try:
            for name, value in settings.items():
                was[name] = current(name)
                with open("/proc/sys/fs/" + name, "w") as f:
                    f.write(value)
            yield {name: current(name) for name in WATCHED}
        finally:
            for name, value in was.items():
                with open("/proc/sys/fs/" + name, "w") as f:
                    f.write(value)


def sysctl_needs(names):
    if not ROOT:
        return "root, to set " + ", ".join("fs." + n for n in names)
    for name in names:
        if not os.access("/proc/sys/fs/" + name, os.W_OK):
            return "fs.%s cannot be set here" % name
    return None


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


def have(command):
    return shutil.which(command) is not None


class Row:
    """setup: returns the path to give the tool and the file that then holds
    the new content (None where the row is refused); refused: whether the
    open is refused, or a function of the pass's settings; user: who runs
    the tool (None: the pass's user); needs: why the row cannot run here, or
    None; root_only: the row's expectations hold for a root run only;
    shell: a shell command line around the tool ({tool} stands for it), for
    descriptor paths; check: more to assert afterwards; holds: a file the
    row's descriptor leads to and what it holds before the run (artinfo and
    md2info draw no picture over a file that is not one)."""

    def __init__(self, name, setup, refused=False, user=None, needs=None, shell=None, check=None,
                 compare_shell=True, holds=None, root_only=False, protected_only=False, settings=None):
        self.name, self.setup, self.refused, self.user = name, setup, refused, user
        self.needs, self.shell, self.check, self.compare_shell = needs, shell, check, compare_shell
        self.holds, self.root_only, self.protected_only = holds, root_only, protected_only
        self.settings = settings or {}  # fs.* settings the row itself needs


class PathTest(harness.ToolTest):

    tools = []

    def setUp(self):
        super().setUp()
        # A private parent that other users may pass through: made here, so
        # that nothing the test did not make changes mode.
        self.top = tempfile.mkdtemp()
        os.chmod(self.top, 0o755)
        self.dir = os.path.join(self.top, "work")
        os.mkdir(self.dir)
        self.me = None
        self.settings = {}

    def tearDown(self):
        self.unmount_all()
        subprocess.run(["chattr", "-R", "-a", self.top], capture_output=True)
        shutil.rmtree(self.top, ignore_errors=True)
        super().tearDown()

    def unmount_all(self):
        if not os.path.isdir(self.dir):
            return
        for base, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                path = os.path.join(base, name)
                if os.path.ismount(path) or (os.path.isfile(path) and not os.path.islink(path)):
                    subprocess.run(["umount", "-q", path], capture_output=True)

    def mkdir(self, name, mode=0o755, uid=None):
        path = self.path(name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        uid = self.me if uid is None else uid
        if uid is not None:
            os.chown(path, uid, uid)
        return path

    def file(self, name, mode=0o644, uid=None, data=OLD):
        self.put(name, data)
        os.chmod(self.path(name), mode)
        uid = self.me if uid is None else uid
        if uid is not None:
            os.chown(self.path(name), uid, uid)
        return name

    # The rows' set-ups: each returns the path to give the tool and the file
    # that then holds the new content.

    def own_read_only(self):
        self.mkdir(".", 0o755, NOBODY)
        return self.file("o", 0o444, NOBODY), None

    def others_read_only(self):
        self.mkdir(".", 0o777)
        return self.file("o", 0o444), None

    def planted_link(self, dangling):
        self.mkdir("private", 0o700)
        if not dangling:
            self.file("private/file", 0o600)
        self.mkdir("shared", 0o1777, 0)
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
        self.mount(["--bind", self.path("source"), self.path("mounted")])
        return "mounted", "source"

    def bind_mount_source(self):
        self.file("source")
        self.file("view")
        self.mount(["--bind", self.path("source"), self.path("view")])
        return "source", "source"

    def mount(self, args):
        done = subprocess.run(["mount"] + args, capture_output=True)
        if done.returncode:
            self.skipTest("cannot mount: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", args[-1]], check=True)

    def sticky_others_file(self, mode=0o1777):
        self.mkdir(".", mode, 0)
        return self.file("o", 0o666, OTHER), "o"

    def sticky_others_fifo(self):
        self.mkdir(".", 0o1777, 0)
        os.mkfifo(self.path("fifo"), 0o666)
        os.chown(self.path("fifo"), OTHER, OTHER)
        return "fifo", None

    def private(self):
        return self.file("o", 0o600), "o"

    def acl_and_attribute(self):
        self.file("o", 0o640)
        self.setfacl("-m", "u:%d:rw" % NOBODY, "o")
        os.setxattr(self.path("o"), "user.note", b"keep")
        self.acl = os.getxattr(self.path("o"), "system.posix_acl_access")
        return "o", "o"

    def setfacl(self, *args):
        done = subprocess.run(["setfacl"] + list(args), cwd=self.dir, capture_output=True)
        if done.returncode:
            self.skipTest("setfacl: " + done.stderr.decode().strip())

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

    def capability(self):
        self.file("o", 0o755)
        done = subprocess.run(["setcap", "cap_net_raw+ep", self.path("o")], capture_output=True)
        if done.returncode:
            self.skipTest("setcap: " + done.stderr.decode().strip())
        self.inode = os.stat(self.path("o")).st_ino
        return "o", "o"

    def dangling(self):
        os.symlink("made.vox", self.path("dangling"))
        return "dangling", "made.vox"

    def no_inode_left(self):
        disk = self.mkdir("disk")
        self.mount(["-t", "tmpfs", "-o", "size=1m,nr_inodes=2", "tmpfs", disk])
        os.chmod(disk, 0o755)
        if self.me is not None:
            os.chown(disk, self.me, self.me)
        return self.file("disk/old"), None

    def deleted_descriptor(self):
        return "/proc/self/fd/5", None

    def nothing(self):
        return "out.vox", "out.vox"

    def default_acl_new_name(self):
        self.setfacl("-d", "-m", "u:%d:rw,g::r,o::-,m::rw" % NOBODY, ".")
        return "out.vox", "out.vox"

    def default_acl_old_file(self):
        self.file("o", 0o640)
        self.setfacl("-d", "-m", "u:%d:rw" % NOBODY, ".")
        return "o", "o"

    def inode_flags(self):
        self.file("o")
        done = subprocess.run(["chattr", "+S", "+d", "+A", self.path("o")], capture_output=True)
        if done.returncode:
            self.skipTest("chattr: " + done.stderr.decode().strip())
        self.flags = self.lsattr("o")
        return "o", "o"

    def lsattr(self, name):
        done = subprocess.run(["lsattr", "-d", self.path(name)], capture_output=True, check=True)
        return done.stdout.split()[0]

    def append_only_directory(self, existing):
        self.mkdir("ad")
        if existing:
            self.file("ad/o")
            self.inode = os.stat(self.path("ad/o")).st_ino
        done = subprocess.run(["chattr", "+a", self.path("ad")], capture_output=True)
        if done.returncode:
            self.skipTest("chattr +a: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["chattr", "-a", self.path("ad")], check=True)
        return ("ad/o" if existing else "ad/new"), ("ad/o" if existing else "ad/new")

    def writable_by_acl(self):
        self.mkdir(".", 0o777)
        self.file("o", 0o644, OTHER)
        self.setfacl("-m", "u:%d:rw" % NOBODY, "o")
        self.acl = os.getxattr(self.path("o"), "system.posix_acl_access")
        self.inode = os.stat(self.path("o")).st_ino
        return "o", "o"

    def setgid_directory(self):
        self.mkdir(".", 0o2777, 0)
        os.chown(self.dir, 0, OTHER)
        self.file("o", 0o664, NOBODY)
        os.chown(self.path("o"), NOBODY, OTHER)
        return "o", "o"

    def read_write_descriptor(self):
        self.file("f", data=OLD * 40)
        self.inode = os.stat(self.path("f")).st_ino
        return "/dev/fd/3", None

    def written_through_descriptor(self):
        self.assertEqual(self.get("f"), self.new)
        self.assertEqual(os.stat(self.path("f")).st_ino, self.inode, "not written through the descriptor")

    def rows(self):
        acl = None if have("setfacl") else "setfacl (Debian's acl)"
        chattr = None if have("chattr") else "chattr (Debian's e2fsprogs)"
        user_needs = None if ROOT else "root, to run as another user"
        return [
            Row("own 0444 file", self.own_read_only, refused=True, user=NOBODY, needs=user_needs),
            Row("another user's 0444 file in a 0777 directory", self.others_read_only, refused=True,
                user=NOBODY, needs=user_needs),
            Row("planted link, protected_symlinks=1", lambda: self.planted_link(False), refused=True,
                needs=sysctl_needs(["protected_symlinks"]), settings={"protected_symlinks": "1"}),
            Row("planted dangling link, protected_symlinks=1", lambda: self.planted_link(True),
                refused=True, needs=sysctl_needs(["protected_symlinks"]), settings={"protected_symlinks": "1"}),
            Row("link loop", self.loop, refused=True),
            Row("chain of 41 links", lambda: self.chain(41), refused=True),
            Row("chain of 8 links", lambda: self.chain(8), check=self.links_kept),
            Row("link that leads nowhere", self.dangling,
                check=lambda: self.assertEqual(os.readlink(self.path("dangling")), "made.vox")),
            Row("a directory", self.directory, refused=True),
            Row("no inode for the new file", self.no_inode_left, refused=True,
                needs=None if ROOT else "root, to mount", compare_shell=False),
            Row("empty name", lambda: ("", None), refused=True),
            Row("256-byte name", self.long_name, refused=True),
            Row("no file yet", self.nothing, check=self.plain_create_mode),
            Row("bind-mounted target", self.bind_mount, needs=None if ROOT else "root, to mount"),
            Row("bind-mount source, replaced: the other view keeps the old file", self.bind_mount_source,
                check=lambda: self.assertEqual(self.get("view"), OLD), needs=None if ROOT else "root, to mount"),
            Row("bind-mount source, written through the shell: both views", lambda: self.bind_mount_source() and
                ("/dev/stdout", None), shell="{tool} > source",
                check=lambda: self.assertEqual((self.get("source"), self.get("view")), (self.written(),) * 2),
                needs=None if ROOT else "root, to mount"),
            Row("another user's writable file in a sticky directory", self.sticky_others_file,
                user=NOBODY, refused=lambda s: s["protected_regular"] != "0",
                check=lambda: self.assertOwner("o", OTHER), needs=user_needs),
            Row("another user's writable file in a sticky directory, run by root", self.sticky_others_file,
                user=0, refused=lambda s: s["protected_regular"] != "0",
                check=lambda: self.assertOwner("o", OTHER), needs=user_needs),
            Row("another user's file in a group-writable sticky directory",
                lambda: self.sticky_others_file(0o1775), user=0,
                refused=lambda s: s["protected_regular"] == "2", needs=user_needs),
            Row("another user's FIFO in a sticky directory", self.sticky_others_fifo, user=NOBODY,
                refused=True, protected_only=True, needs=user_needs),
            Row("another user's FIFO in a sticky directory, run by root", self.sticky_others_fifo, user=0,
                refused=True, protected_only=True, needs=user_needs),
            Row("private file", self.private, check=lambda: self.assertMode("o", 0o600)),
            Row("ACL and extended attribute", self.acl_and_attribute, check=self.attributes_kept, needs=acl),
            Row("an attribute the user may not set", self.unsettable_attribute, user=NOBODY,
                check=lambda: self.assertEqual(os.getxattr(self.path("o"), "security.note"), b"root's"),
                needs=None if ROOT else "root, to set a security. attribute"),
            Row("owner and group carried", self.owned_by_other, check=lambda: self.assertOwner("o", OTHER),
                root_only=True, needs=None if ROOT else "root, to own a file as another user"),
            Row("setuid and setgid bits", self.setuid, check=self.setuid_kept_or_dropped),
            Row("a file capability", self.capability, check=self.capability_dropped, root_only=True,
                needs=None if ROOT and have("setcap") else "root and setcap (Debian's libcap2-bin)"),
            Row("a directory's default ACL, new name", self.default_acl_new_name,
                check=self.same_as_shell_create, needs=acl),
            Row("an old file without an ACL, a directory with a default ACL", self.default_acl_old_file,
                check=self.no_access_acl, needs=acl),
            Row("inode flags", self.inode_flags,
                check=lambda: self.assertEqual(self.lsattr("o"), self.flags), needs=chattr),
            Row("append-only directory, new name", lambda: self.append_only_directory(False),
                needs=chattr if chattr else (None if ROOT else "root, for chattr +a")),
            Row("append-only directory, existing file", lambda: self.append_only_directory(True),
                check=lambda: self.assertEqual(os.stat(self.path("ad/o")).st_ino, self.inode),
                needs=chattr if chattr else (None if ROOT else "root, for chattr +a")),
            Row("another user's file that an ACL lets the run write", self.writable_by_acl, user=NOBODY,
                check=self.written_in_place_by_acl, needs=acl or user_needs),
            Row("a setgid directory of a group the writer is not in", self.setgid_directory, user=NOBODY,
                check=lambda: self.assertOwner("o", NOBODY, OTHER), needs=user_needs),
            Row("/dev/stdout into a pipe", lambda: ("/dev/stdout", None), shell="{tool} | cat > f",
                check=lambda: self.assertEqual(self.get("f"), self.written())),
            Row("/dev/stdout into > f", lambda: ("/dev/stdout", None), shell="{tool} > f",
                check=lambda: self.assertEqual(self.get("f"), self.written())),
            Row("/dev/stdout into >> f", lambda: (self.file("f", data=b"log\n") and "/dev/stdout", None),
                shell="{tool} >> f", holds=("f", b"log\n"),
                check=lambda: self.assertEqual(self.get("f"), b"log\n" + self.written())),
            Row("/dev/stdout after a header", lambda: ("/dev/stdout", None),
                shell="{{ echo header; {tool}; }} > f", holds=("f", b"header\n"),
                check=lambda: self.assertEqual(self.get("f"), b"header\n" + self.written())),
            Row("/dev/fd/5 with 5>>log", lambda: (self.file("log", data=b"log\n") and "/dev/fd/5", None),
                shell="{tool} 5>>log", holds=("log", b"log\n"),
                check=lambda: self.assertEqual(self.get("log"), b"log\n" + self.new)),
            Row("/dev/fd/3 read-write on a longer file", self.read_write_descriptor, shell="{tool} 3<>f",
                check=self.written_through_descriptor),
            Row("the run's standard input", self.standard_input, shell="{tool} < o",
                check=self.standard_input_in_place),
            Row("/proc/self/fd/N of a deleted file", self.deleted_descriptor,
                shell="exec 5<>gone; rm gone; {tool}; cat /dev/fd/5 > f",
                check=lambda: self.assertEqual(self.get("f"), self.new)),
        ]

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

    def setuid_kept_or_dropped(self):
        # The bits a write leaves: the kernel clears setuid, and setgid with
        # group execute, unless the writer has CAP_FSETID (root).
        self.assertMode("o", 0o6755 if self.me is None and ROOT else 0o755)

    def capability_dropped(self):
        self.assertNotEqual(os.stat(self.path("o")).st_ino, self.inode, "replaced, not written in place")
        self.assertNotIn("security.capability", os.listxattr(self.path("o")))
        self.assertMode("o", 0o755)

    def same_as_shell_create(self):
        """A new file gets what the kernel gives a plain create there."""
        done = subprocess.run(["sh", "-c", ": > shell.vox"], cwd=self.dir, preexec_fn=as_uid(self.me))
        self.assertEqual(done.returncode, 0)
        made, ours = (os.stat(self.path(n)) for n in ("shell.vox", "out.vox"))
        self.assertEqual((ours.st_mode, ours.st_uid, ours.st_gid), (made.st_mode, made.st_uid, made.st_gid))
        self.assertEqual(os.getxattr(self.path("out.vox"), "system.posix_acl_access"),
                         os.getxattr(self.path("shell.vox"), "system.posix_acl_access"))

    def no_access_acl(self):
        self.assertNotIn("system.posix_acl_access", os.listxattr(self.path("o")))
        self.assertMode("o", 0o640)

    def written_in_place_by_acl(self):
        st = os.stat(self.path("o"))
        self.assertEqual((st.st_ino, st.st_uid, st.st_gid), (self.inode, OTHER, OTHER))
        self.assertEqual(os.getxattr(self.path("o"), "system.posix_acl_access"), self.acl)

    def standard_input(self):
        self.file("o")
        self.inode = os.stat(self.path("o")).st_ino
        return "o", None

    def standard_input_in_place(self):
        self.assertEqual(self.get("o"), self.new)
        self.assertEqual(os.stat(self.path("o")).st_ino, self.inode, "replaced, not written in place")

    def assertOwner(self, name, uid, gid=None):
        st = os.stat(self.path(name))
        self.assertEqual((st.st_uid, st.st_gid), (uid, uid if gid is None else gid))

    def assertMode(self, name, mode):
        self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), mode)

    def fresh(self, tool):
        """An empty directory holding the tool's inputs, readable by all and
        owned by the pass's user."""
        self.unmount_all()
        subprocess.run(["chattr", "-R", "-a", self.dir], capture_output=True)
        subprocess.run(["rm", "-rf", self.dir], check=True)
        os.mkdir(self.dir)
        os.chmod(self.dir, 0o755)
        if self.me is not None:
            os.chown(self.dir, self.me, self.me)
        files = tool.inputs(4096)
        for name, data in files.items():
            self.file(name, 0o644, data=data)
        return files

    def passes(self):
        """(name, settings, user, why not): the system as set, protected
        regular files and FIFOs, and a plain user's run."""
        # Under an emulator the binaries' own behaviour is what is new; the
        # system's rules are the host's, checked by the native suites.
        emulated = "runs natively in the host's suites" if harness.RUNNER else None
        return [("as set", {}, None, None),
                ("protected", PROTECTED, None, emulated or sysctl_needs(PROTECTED)),
                ("plain user", {}, PLAIN, emulated or (None if ROOT else "root, to run as a plain user")),
                ("plain user, protected", PROTECTED, PLAIN,
                 emulated or sysctl_needs(PROTECTED) or (None if ROOT else "root, to run as a plain user"))]

    def test_output_paths(self):
        if harness.WINDOWS:
            self.skipTest("Linux paths: links, descriptors, owners, ACLs")
        for pname, settings, me, why in self.passes():
            for tool in self.tools:
                self.binary = tool.binary
                for row in self.rows():
                    with self.subTest(run=pname, tool=tool.name, row=row.name):
                        if why or row.needs:
                            self.skipTest("needs " + (why or row.needs))
                        if row.root_only and me is not None:
                            self.skipTest("what the row expects holds for a root run")
                        self.me = me
                        # Read under the machine's lock: another suite may
                        # set the settings for a moment.
                        with sysctls(dict(settings, **row.settings)) as self.settings:
                            if row.protected_only and self.settings["protected_fifos"] == "0":
                                self.skipTest("an unprotected FIFO waits for a reader, as the shell does")
                            try:
                                self.run_row(tool, row)
                            finally:
                                self.doCleanups()

    def run_row(self, tool, row):
        files = self.fresh(tool)
        self.lines, self.new = tool.expected(files, 4096)
        path, target = row.setup()
        refused = row.refused(self.settings) if callable(row.refused) else row.refused
        user = self.me if row.user is None else row.user
        before = tree(self.dir)
        args = tool.args(path, 4096)
        if row.shell:
            line = row.shell.format(tool=shlex.join(harness.command(tool.binary, args)))
            done = subprocess.run(["sh", "-c", line], cwd=self.dir, env=harness.ENV, capture_output=True,
                                  preexec_fn=as_uid(user))
            if tool.name in ("artinfo", "md2info") and row.holds:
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
        r = self.run_tool(*args, preexec_fn=as_uid(user))
        if refused:
            self.assertRun(r, *tool.failed_create(self.lines))
            self.assertEqual(tree(self.dir), before)
        else:
            self.assertRun(r, self.lines, 0)
            self.assertEqual(self.get(target), self.new)
            self.assertEqual([n for b, _, fs in os.walk(self.dir) for n in fs if ".tmp-" in n], [])
        if row.check and not refused:
            row.check()
        if row.compare_shell and path:
            self.doCleanups()
            self.fresh(tool)
            row.setup()
            sh = subprocess.run(["sh", "-c", ': > "$1"', "sh", path], cwd=self.dir, capture_output=True,
                                preexec_fn=as_uid(user))
            self.assertEqual(sh.returncode != 0, refused, "the shell's own open disagrees")


class BatchPathTest(PathTest):
    """The table of output paths again, through tilekvx's batch: its one
    model pended, flushed with the batch and then named."""

    def setUp(self):
        binary = kvxbatch.require(self)
        super().setUp()
        self.tools = [kvxbatch.OneModel(binary)]

# Each case of DEVELOPERS.md's table of output paths, and the tests that show
# it: rows of PathTest's table, or test methods.
README_CASES = {
    "no file at the path": ["no file yet", "a directory's default ACL, new name", "OutputTest.test_permission_bits",
                            "TemporaryFileTest.test_nothing_has_a_name_while_written"],
    "a regular file with one link": ["TemporaryFileTest.test_named_file_where_the_file_system_has_no_unnamed_one",
                                     "TemporaryFileTest.test_named_file_in_a_directory_with_a_default_acl",
                                     "private file", "ACL and extended attribute", "owner and group carried",
                                     "an old file without an ACL, a directory with a default ACL", "inode flags",
                                     "a setgid directory of a group the writer is not in",
                                     "TemporaryFileTest.test_nothing_has_a_name_while_written",
                                     "OutputTest.test_fsync_before_the_name"],
    "setuid and setgid bits, a file capability": ["setuid and setgid bits", "a file capability"],
    "a symbolic link, or a chain of up to 40": ["chain of 8 links", "OutputTest.test_symbolic_link_stays_a_link"],
    "a link that leads nowhere": ["link that leads nowhere", "OutputTest.test_link_that_leads_nowhere",
                                  "OutputTest.test_failed_run_through_a_dangling_link_leaves_it_empty"],
    "a file the user may not write": ["own 0444 file", "another user's 0444 file in a 0777 directory",
                                      "WindowsPathTest.test_read_only_is_refused"],
    "another user's file or FIFO in a sticky directory, where `fs.protected_regular` or `fs.protected_fifos` "
    "forbid it": ["another user's writable file in a sticky directory",
                  "another user's writable file in a sticky directory, run by root",
                  "another user's file in a group-writable sticky directory",
                  "another user's FIFO in a sticky directory",
                  "another user's FIFO in a sticky directory, run by root"],
    "a link loop, a chain of more than 40 links, a link that `fs.protected_symlinks` refuses": [
        "link loop", "chain of 41 links", "planted link, protected_symlinks=1",
        "planted dangling link, protected_symlinks=1"],
    "a directory, an empty name, a name too long for its directory": ["a directory", "empty name", "256-byte name"],
    "a device, a FIFO or a terminal": ["OutputTest.test_device_is_written_in_place"],
    "a file with other hard links": ["OutputTest.test_hard_links_all_see_the_new_content",
                                     "OutputTest.test_in_place_writes_take_turns",
                                     "OutputTest.test_signal_waits_for_an_in_place_write"],
    "the file that is already the run's standard input, output or error": [
        "the run's standard input", "OutputTest.test_closed_standard_streams"],
    "`/dev/stdout`, `/dev/stderr`, `/dev/fd/N`, `/proc/self/fd/N`": [
        "/dev/stdout into a pipe", "/dev/stdout into > f", "/dev/stdout into >> f", "/dev/stdout after a header",
        "/dev/fd/5 with 5>>log", "/dev/fd/3 read-write on a longer file", "/proc/self/fd/N of a deleted file",
        "OutputTest.test_descriptor_path_of_a_closed_standard_stream"],
    "a file whose directory forbids the rename": [
        "OutputTest.test_read_only_directory_with_a_writable_file", "bind-mounted target",
        "another user's writable file in a sticky directory", "append-only directory, existing file",
        "WindowsPathTest.test_held_open_by_another_program"],
    "a file whose owner, group or attributes the run cannot give a new file": [
        "an attribute the user may not set", "another user's file that an ACL lets the run write"],
    "no room for the new file": ["no inode for the new file", "OutputTest.test_full_disk_keeps_the_old_file"],
    "a write, the flush or the close fails": ["OutputTest.test_failed_writes_keep_the_old_file",
                                              "OutputTest.test_full_disk_keeps_the_old_file"],
    "the path leads to another file by the time the new one is whole": [
        "TemporaryFileTest.test_path_changed_mid_write", "TemporaryFileTest.test_directory_swapped_mid_write",
        "TemporaryFileTest.test_working_directory_mounted_over",
        "TemporaryFileTest.test_another_users_file_is_never_taken_over",
        "OutputTest.test_a_file_found_at_the_end_is_replaced_only_when_like_the_new_one",
        "OutputTest.test_concurrent_writers_leave_one_whole_result",
        "OutputTest.test_a_backup_linking_the_file_meanwhile"],
    "a file written in place loses its last name meanwhile": [
        "OutputTest.test_runs_of_two_users_replacing_and_in_place",
        "OutputTest.test_a_backup_linking_the_file_meanwhile"],
    "another user holds a lock on a file written in place": [
        "OutputTest.test_a_readers_lock_never_holds_a_run",
        "OutputTest.test_in_place_writers_wait_for_the_one_stopped"],
    "a file that is the source of a bind mount elsewhere": [
        "bind-mount source, replaced: the other view keeps the old file",
        "bind-mount source, written through the shell: both views"],
    "a signal that ends the process and can be caught": [
        "TemporaryFileTest.test_every_ending_signal_leaves_the_old_file",
        "TemporaryFileTest.test_signal_at_any_moment_of_the_start",
        "OutputTest.test_ignored_hangup_stays_ignored", "OutputTest.test_signal_waits_for_an_in_place_write",
        "OutputTest.test_second_signal_stops_an_in_place_write",
        "OutputTest.test_no_line_where_standard_error_is_no_terminal"],
    "`SIGPIPE`, `SIGXFSZ`": ["TemporaryFileTest.test_file_size_limit_is_a_failed_write"],
    "`SIGKILL`, or a power cut": ["OutputTest.test_killed_run_leaves_old_or_new"],
}


class ReadmeTableTest(unittest.TestCase):

    def test_every_case_of_the_readme_table_is_tested(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "DEVELOPERS.md")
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
    """The new file while the run writes it: stopped mid-write, it has no
    name; whatever happens to the path meanwhile, only the entry that is the
    file the run opened is replaced; every ending signal that can be caught
    leaves the old file whole and nothing behind."""

    tools = []
    SIZE = 32 << 20

    def start(self, tool, out, cwd=None, faults=None, **popen):
        self.binary = tool.binary
        cwd = cwd or self.dir
        for name in os.listdir(cwd):
            path = os.path.join(cwd, name)
            if os.path.isfile(path) or os.path.islink(path):
                os.remove(path)
        files = tool.inputs(self.SIZE)
        for name, data in files.items():
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        if out is not None:
            with open(os.path.join(cwd, out), "wb") as f:
                f.write(OLD)
            os.chmod(os.path.join(cwd, out), 0o644)
        popen.setdefault("preexec_fn", harness.children_with_default_signals)
        env = harness.ENV
        if faults:
            env = harness.fault_env(faults, os.path.join(self.top, "faults.log"))
        popen.setdefault("stdout", subprocess.DEVNULL)
        command = harness.command(tool.binary, tool.args(out or "out.bin", self.SIZE))
        proc = subprocess.Popen(popen.pop("wrap", []) + command, cwd=cwd, env=env, **popen)
        self.addCleanup(self.end, proc)
        return files, proc

    def setUp(self):
        super().setUp()
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)

    def end(self, proc):
        """A run a failed check left stopped must not outlive the test."""
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def stopped_mid_write(self, proc, where=None):
        """Stops the run once its new file has content; that file's path
        under /proc."""
        deadline = time.monotonic() + 30
        while True:
            found = harness.writing(proc.pid, where or self.dir)
            if found:
                harness.stop(proc)
                return found
            self.assertIsNone(proc.poll(), "ended before its new file had content")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.0005)

    def linux_only(self):
        if harness.WINDOWS:
            self.skipTest("wine cannot stop a program, and Windows has no unnamed files")

    def continued_whole(self, proc, tool, files, existing):
        """Lets the stopped run go on: it ends well, and its output holds
        the new content with the old file's mode, or a plain create's."""
        proc.send_signal(signal.SIGCONT)
        self.assertEqual(proc.wait(), 0)
        out = existing or "out.bin"
        self.assertEqual(self.get(out), tool.expected(files, self.SIZE)[1])
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(stat.S_IMODE(os.stat(self.path(out)).st_mode), 0o644 if existing else 0o666 & ~mask)
        return out

    def mid_write_tools(self):
        # md2info's picture is too small to stop its run mid-write.
        return [t for t in self.tools if t.name != "md2info"]

    def test_nothing_has_a_name_while_written(self):
        """Replacing a file or making a new one, the directory holds exactly
        what it held before until the content is whole."""
        self.linux_only()
        # 243 bytes of UTF-8: the entry's name must come out whole.
        name = "x" + "\u043c\u043e\u0434\u0435\u043b\u044c" * 20 + ".bin"
        for tool in self.mid_write_tools():
            for existing in (True, False):
                with self.subTest(tool=tool.name, existing=existing):
                    files, proc = self.start(tool, name if existing else None)
                    before = sorted(os.listdir(self.dir))
                    unnamed = self.stopped_mid_write(proc)
                    self.assertTrue(os.readlink(unnamed).endswith(" (deleted)"), os.readlink(unnamed))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
                    out = self.continued_whole(proc, tool, files, name if existing else None)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted(before + ([] if existing else [out])))

    NO_UNNAMED = {"TOOLS_FAULT_NOTMPFILE": 1}

    def test_named_file_where_the_file_system_has_no_unnamed_one(self):
        """Where no file without a name can be made, the new content goes to
        a 0600 file under an unguessable temporary name that fits a
        directory entry (a long UTF-8 name is cut between characters), and
        it gets its final mode only once it is whole."""
        self.linux_only()
        why = harness.fault_shim_missing(self.tools[0].binary)
        if why:
            self.skipTest(why)
        # 243 bytes of UTF-8, so that a cut at an even byte count would split
        # a two-byte sequence.
        name = "x" + "\u043c\u043e\u0434\u0435\u043b\u044c" * 20 + ".bin"
        for tool in self.mid_write_tools():
            for existing in (True, False):
                with self.subTest(tool=tool.name, existing=existing):
                    files, proc = self.start(tool, name if existing else None, faults=self.NO_UNNAMED)
                    temp = os.path.basename(os.readlink(self.stopped_mid_write(proc)))
                    self.assertIn(".tmp-", temp)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(temp)).st_mode), 0o600)
                    temp.encode("utf-8")  # a cut inside a sequence would not encode back
                    self.assertLessEqual(len(os.fsencode(temp)), 255)
                    out = self.continued_whole(proc, tool, files, name if existing else None)
                    self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [])

    def plant(self, where, name, rename):
        """Another user's file of her own at `name` in `where`: setuid mode
        and an extended attribute, put there by a rename over the name or
        made at it."""
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setgid(OTHER)
                os.setuid(OTHER)
                tmp = os.path.join(where, name + (".new" if rename else ""))
                with open(tmp, "wb") as f:
                    f.write(b"mallory's")
                os.chmod(tmp, 0o4777)
                os.setxattr(tmp, "user.evil", b"1")
                if rename:
                    os.rename(tmp, os.path.join(where, name))
                os._exit(0)
            except BaseException:
                os._exit(1)
        self.assertEqual(os.waitpid(pid, 0)[1], 0, "could not plant the file")

    def test_another_users_file_is_never_taken_over(self):
        """Root's run is stopped mid-write; meanwhile another user puts a
        file of her own (setuid, an attribute) at the path: in a group
        directory she may write, over root's old file; in a sticky
        directory, at the new name, with fs.protected_regular 0 and 1. The
        run fails with the "failure writing" line and leaves her file as it
        is: none of root's content, nothing of it carried."""
        self.linux_only()
        if not ROOT:
            self.skipTest("needs root, to run as another user")
        os.chmod(self.dir, 0o755)
        shared = self.path("shared")
        os.mkdir(shared)
        cases = [("group directory", 0o2775, OTHER, True, {}),
                 ("sticky directory, protected_regular=0", 0o1777, 0, False, {"protected_regular": "0"}),
                 ("sticky directory, protected_regular=1", 0o1777, 0, False, {"protected_regular": "1"})]
        for (name, mode, group, existing, settings), tool in itertools.product(cases, self.mid_write_tools()):
            with self.subTest(directory=name, tool=tool.name):
                why = sysctl_needs(list(settings)) if settings else None
                if why:
                    self.skipTest("needs " + why)
                os.chown(shared, 0, group)
                os.chmod(shared, mode)
                with sysctls(settings):
                    files, proc = self.start(tool, "out.bin" if existing else None, cwd=shared,
                                             stdout=subprocess.PIPE)
                    self.stopped_mid_write(proc, shared)
                    self.plant(shared, "out.bin", existing)
                    proc.send_signal(signal.SIGCONT)
                    out, _ = proc.communicate(timeout=60)
                lines, _ = tool.expected(files, self.SIZE)
                want, status = tool.failed_write(lines)
                self.assertEqual((out.decode().splitlines(), proc.returncode), (want, status))
                path = os.path.join(shared, "out.bin")
                st = os.stat(path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"mallory's")
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (OTHER, 0o4777))
                self.assertEqual(os.getxattr(path, "user.evil"), b"1")
                self.assertEqual(sorted(os.listdir(shared)), sorted(list(files) + ["out.bin"]))
                os.remove(path)

    def test_named_file_in_a_directory_with_a_default_acl(self):
        """Where no file without a name can be made (O_TMPFILE refused, or
        /proc hidden in a mount namespace), a new file in a directory with a
        default ACL is unreadable to the users the ACL names while it is
        written, and ends with the mode and ACL of a plain create there."""
        self.linux_only()
        if not ROOT or not have("setfacl"):
            self.skipTest("needs root, to run as another user, and setfacl (Debian's acl)")
        os.chmod(self.dir, 0o755)
        acl = self.path("acl")
        os.mkdir(acl)
        done = subprocess.run(["setfacl", "-d", "-m", "u:%d:rw,g::r,o::-,m::rw" % NOBODY, acl], capture_output=True)
        if done.returncode:
            self.skipTest("setfacl: " + done.stderr.decode().strip())
        hidden = ["unshare", "-m", "--propagation", "private", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"',
                  "sh"]
        ways = [("O_TMPFILE refused", self.NO_UNNAMED, [], harness.fault_shim_missing(self.tools[0].binary)),
                ("/proc hidden", None, hidden, None if have("unshare") else "unshare (util-linux)")]
        with open(self.tools[0].binary, "rb") as f:
            if b"__asan_init" in f.read():
                ways[1] = ways[1][:3] + ("a build without AddressSanitizer, whose runtime reads /proc",)
        for (way, faults, wrap, why), tool in itertools.product(ways, self.mid_write_tools()):
            with self.subTest(way=way, tool=tool.name):
                if why:
                    self.skipTest("needs " + why)
                files, proc = self.start(tool, None, cwd=acl, faults=faults, wrap=wrap, umask=0o077)
                temp = os.readlink(self.stopped_mid_write(proc, acl))
                self.assertIn(".tmp-", temp)
                peek = subprocess.run(["cat", temp], capture_output=True, preexec_fn=as_uid(NOBODY))
                self.assertNotEqual(peek.returncode, 0, "readable while it is written")
                proc.send_signal(signal.SIGCONT)
                self.assertEqual(proc.wait(timeout=60), 0)
                shell = subprocess.run(["sh", "-c", "umask 077; : > shell.vox"], cwd=acl)
                self.assertEqual(shell.returncode, 0)
                ours, made = (os.path.join(acl, n) for n in ("out.bin", "shell.vox"))
                self.assertEqual(stat.S_IMODE(os.stat(ours).st_mode), stat.S_IMODE(os.stat(made).st_mode))
                self.assertEqual(os.getxattr(ours, "system.posix_acl_access"),
                                 os.getxattr(made, "system.posix_acl_access"))
                self.assertEqual(sorted(os.listdir(acl)), sorted(list(files) + ["out.bin", "shell.vox"]))
                os.remove(made)


    def test_path_changed_mid_write(self):
        """Replaced meanwhile by another run's regular file, that file is
        replaced; removed, the new file takes the name; anything else there
        (a directory, a link, a FIFO) is not the run's to replace: it fails
        at once and touches nothing."""
        self.linux_only()
        for tool in self.mid_write_tools():
            for what in ("another run's file", "removed", "a directory", "a link elsewhere", "a FIFO",
                         "a file named as a deleted one"):
                with self.subTest(tool=tool.name, path=what):
                    files, proc = self.start(tool, "out.bin")
                    self.stopped_mid_write(proc)
                    os.remove(self.path("out.bin"))
                    if what == "another run's file":
                        self.put("out.bin", b"BM another run's result")
                    elif what == "a directory":
                        os.mkdir(self.path("out.bin"))
                    elif what == "a link elsewhere":
                        self.put("elsewhere", b"not ours")
                        os.symlink("elsewhere", self.path("out.bin"))
                    elif what == "a FIFO":
                        os.mkfifo(self.path("out.bin"))
                    elif what == "a file named as a deleted one":
                        self.put("out.bin (deleted)", b"not ours")
                    proc.send_signal(signal.SIGCONT)
                    status = proc.wait(timeout=60)
                    self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [])
                    if what in ("another run's file", "removed", "a file named as a deleted one"):
                        self.assertEqual(status, 0)
                        self.assertEqual(self.get("out.bin"), tool.expected(files, self.SIZE)[1])
                        if what == "a file named as a deleted one":
                            self.assertEqual(self.get("out.bin (deleted)"), b"not ours")
                            os.remove(self.path("out.bin (deleted)"))
                    elif what == "a directory":
                        self.assertNotEqual(status, 0)
                        self.assertEqual(os.listdir(self.path("out.bin")), [])
                        os.rmdir(self.path("out.bin"))
                    elif what == "a FIFO":
                        self.assertNotEqual(status, 0)
                        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("out.bin")).st_mode))
                        os.remove(self.path("out.bin"))
                    else:
                        self.assertNotEqual(status, 0)
                        self.assertEqual(self.get("elsewhere"), b"not ours")
                        self.assertEqual(os.readlink(self.path("out.bin")), "elsewhere")
                        os.remove(self.path("out.bin"))

    def test_directory_swapped_mid_write(self):
        """The directory the path named, renamed away mid-write and replaced
        by a link to another user's directory: the new file lands in the
        directory the run opened; the other one is untouched."""
        self.linux_only()
        tool = self.mid_write_tools()[0]
        os.mkdir(self.path("sub"))
        os.mkdir(self.path("victim"))
        self.put("victim/out.bin", b"not ours")
        if ROOT:
            os.chown(self.path("victim"), OTHER, OTHER)
            os.chown(self.path("victim/out.bin"), OTHER, OTHER)
        self.binary = tool.binary
        files = tool.inputs(self.SIZE)
        for name, data in files.items():
            self.put(name, data)
        self.put("sub/out.bin", OLD)
        proc = subprocess.Popen(harness.command(tool.binary, tool.args("sub/out.bin", self.SIZE)), cwd=self.dir,
                                env=harness.ENV, stdout=subprocess.DEVNULL,
                                preexec_fn=harness.children_with_default_signals)
        self.addCleanup(self.end, proc)
        self.stopped_mid_write(proc, self.path("sub"))
        os.rename(self.path("sub"), self.path("moved"))
        os.symlink("victim", self.path("sub"))
        proc.send_signal(signal.SIGCONT)
        self.assertEqual(proc.wait(), 0)
        self.assertEqual(self.get("victim/out.bin"), b"not ours")
        self.assertEqual(os.listdir(self.path("victim")), ["out.bin"])
        self.assertEqual(self.get("moved/out.bin"), tool.expected(files, self.SIZE)[1])

    def test_working_directory_mounted_over(self):
        """A file system mounted over the run's working directory mid-write:
        the new file lands where the run started, not on the mount."""
        self.linux_only()
        if not ROOT:
            self.skipTest("needs root, to mount")
        tool = self.mid_write_tools()[0]
        work = self.path("w")
        os.mkdir(work)
        files, proc = self.start(tool, "out.bin", cwd=work)
        self.stopped_mid_write(proc, work)
        done = subprocess.run(["mount", "-t", "tmpfs", "tmpfs", work], capture_output=True)
        if done.returncode:
            self.skipTest("cannot mount: " + done.stderr.decode().strip())
        try:
            proc.send_signal(signal.SIGCONT)
            self.assertEqual(proc.wait(), 0)
            self.assertEqual(os.listdir(work), [])
        finally:
            subprocess.run(["umount", work], check=True)
        with open(os.path.join(work, "out.bin"), "rb") as f:
            self.assertEqual(f.read(), tool.expected(files, self.SIZE)[1])

    def test_deep_or_unsearchable_working_directory(self):
        """A working directory deeper than PATH_MAX, or below a directory the
        user cannot search: the file is still replaced, not written in place."""
        self.linux_only()
        tool = self.tools[0]
        self.binary = tool.binary
        files = tool.inputs(4096)
        fd = os.open(self.dir, os.O_RDONLY)
        try:
            for _ in range(24):
                os.mkdir("d" * 200, dir_fd=fd)
                nxt = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = nxt
            for name, data in list(files.items()) + [("out.bin", OLD)]:
                with open(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                    f.write(data)
            inode = os.stat("out.bin", dir_fd=fd).st_ino

            def go_there(fd=fd):
                harness.children_with_default_signals()
                os.fchdir(fd)
            proc = subprocess.run(harness.command(tool.binary, tool.args("out.bin", 4096)), env=harness.ENV,
                                  capture_output=True, pass_fds=[fd], preexec_fn=go_there)
            self.assertEqual(proc.returncode, 0)
            self.assertNotEqual(os.stat("out.bin", dir_fd=fd).st_ino, inode)
            with open(os.open("out.bin", os.O_RDONLY, dir_fd=fd), "rb") as f:
                self.assertEqual(f.read(), tool.expected(files, 4096)[1])
        finally:
            os.close(fd)
        if not ROOT:
            return
        sealed = self.path("sealed")
        os.makedirs(os.path.join(sealed, "mine"))
        os.chmod(sealed, 0o700)
        mine = os.path.join(sealed, "mine")
        os.chown(mine, NOBODY, NOBODY)
        for name, data in list(files.items()) + [("out.bin", OLD)]:
            with open(os.path.join(mine, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(mine, name), NOBODY, NOBODY)
        inode = os.stat(os.path.join(mine, "out.bin")).st_ino
        proc = subprocess.run(harness.command(tool.binary, tool.args("out.bin", 4096)), cwd=mine, env=harness.ENV,
                              capture_output=True, preexec_fn=as_uid(NOBODY))
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertNotEqual(os.stat(os.path.join(mine, "out.bin")).st_ino, inode)
        self.assertEqual(os.stat(os.path.join(mine, "out.bin")).st_uid, NOBODY)

    def test_path_into_another_mount_namespace(self):
        """A path through /proc/PID/root into another mount namespace: the
        file replaced is the one that path leads to there, not the one of
        that name here."""
        self.linux_only()
        if not ROOT or not have("unshare"):
            self.skipTest("needs root and unshare (util-linux), for a mount namespace")
        tool = self.tools[0]
        self.binary = tool.binary
        files = tool.inputs(4096)
        for name, data in files.items():
            self.put(name, data)
        os.mkdir(self.path("ns"))
        self.put("ns/out.bin", b"this namespace's file")
        there = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                  'mount -t tmpfs tmpfs "$1" && printf "BM old" > "$1/out.bin" && echo ready && '
                                  'read line; cat "$1/out.bin"', "sh", self.path("ns")],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.end, there)
        if there.stdout.readline().strip() != b"ready":
            self.skipTest("cannot mount in a new mount namespace here")
        path = "/proc/%d/root%s" % (there.pid, self.path("ns/out.bin"))
        r = self.run_tool(*tool.args(path, 4096))
        self.assertRun(r, [], 0)
        out, _ = there.communicate(b"\n")
        self.assertEqual(out, tool.expected(files, 4096)[1])
        self.assertEqual(self.get("ns/out.bin"), b"this namespace's file")

    def ending_signals(self):
        names = self.ENDING
        if harness.RUNNER:
            # qemu-user keeps real-time signals of the host for itself and
            # maps the rest (a host's SIGRTMIN is not the program's), and
            # hands a sent SIGILL or SIGFPE on as a fault of the program's
            # own; the native suites send these.
            faults = ("SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGSYS", "SIGTRAP")
            names = [n for n in names if not n.startswith("SIGRT") and n not in faults]
        return [getattr(signal, n) for n in names if hasattr(signal, n)]

    ENDING = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGIO", "SIGPROF",
              "SIGVTALRM", "SIGXCPU", "SIGPWR", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGSYS",
              "SIGTRAP", "SIGSTKFLT", "SIGRTMIN", "SIGRTMAX"]

    def test_every_ending_signal_leaves_the_old_file(self):
        """Whether the new file has no name or a temporary one (where the
        file system has no unnamed files), every ending signal mid-write
        leaves the old file and nothing else."""
        self.linux_only()
        sigs = self.ending_signals()
        # Slowed by the shim where it can be had, so that the stop lands in
        # the writing, not in the flush to the disk that follows.
        slow = {"TOOLS_FAULT_SLOWWRITE": 1}
        temporaries = [("unnamed", slow), ("named", dict(slow, **self.NO_UNNAMED))]
        if harness.fault_shim_missing(self.tools[0].binary):
            temporaries = [("unnamed", None)]  # the named one needs the shim
        for (temporary, faults), tool, sig in itertools.product(temporaries, self.mid_write_tools(), sigs):
            if True:
                with self.subTest(temporary=temporary, tool=tool.name, signal=sig):
                    files, proc = self.start(tool, "out.bin", faults=faults, stderr=subprocess.PIPE)
                    self.stopped_mid_write(proc)
                    proc.send_signal(sig)
                    proc.send_signal(signal.SIGCONT)
                    _, err = proc.communicate()
                    # A sanitizer build's runtime keeps its own handlers for
                    # the faults it reports.
                    if not (proc.returncode == 99 and b"Sanitizer" in err):
                        self.assertEqual(proc.returncode, -sig)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted(list(files) + ["out.bin"]))
                    self.assertEqual(self.get("out.bin"), OLD)

    def test_signal_at_any_moment_of_the_start(self):
        """SIGTERM early in many short runs, around the moments a name is
        made: none is left behind."""
        self.linux_only()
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
                                    env=harness.ENV, stdout=subprocess.DEVNULL,
                                    preexec_fn=harness.children_with_default_signals)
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
                size = self.SIZE if tool.name != "md2info" else 4096
                files = tool.inputs(size)
                for name, data in files.items():
                    self.put(name, data)
                self.put("out.bin", OLD)
                lines, _ = tool.expected(files, size)

                def limited():
                    harness.children_with_default_signals()
                    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
                r = self.run_tool(*tool.args("out.bin", size), preexec_fn=limited)
                self.assertRun(r, *tool.failed_write(lines))
                self.assertEqual(self.get("out.bin"), OLD)



class BatchTemporaryFileTest(TemporaryFileTest):
    """The new file while it is written, through tilekvx's batch."""

    def setUp(self):
        binary = kvxbatch.require(self)
        super().setUp()
        self.tools = [kvxbatch.OneModel(binary)]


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
    # A suite ended from outside still puts the settings back.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    names = ("tilestack", "framenudge", "artinfo", "md2info")
    paths = [os.path.abspath(p) for p in sys.argv[1:5]]
    if len(sys.argv) > 5 and sys.argv[5].lower().endswith(".exe"):
        WindowsPathTest.holdopen = os.path.abspath(sys.argv.pop(5))
    del sys.argv[1:5]
    harness.set_platform(paths[0])
    PathTest.tools = TemporaryFileTest.tools = WindowsPathTest.tools = [Tool(n, p) for n, p in zip(names, paths)]
    unittest.main(verbosity=2)
