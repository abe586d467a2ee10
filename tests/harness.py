"""Runs the built tools as a user would: in a temporary directory, capturing
standard output, the error stream and the exit status.

TOOL_RUNNER, when set, is a command line put in front of the binary (an
emulator such as qemu-s390x, or wine for the Windows build).

The tests learn the platform from the binary: an .exe is a Windows program,
whose standard output is a text stream (CR LF at every line end) and whose
file names fold case."""

import hashlib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import formats

RUNNER = shlex.split(os.environ.get("TOOL_RUNNER", ""))

# For sanitizer builds: both programs leave to the end of the process what it
# releases anyway; a failed allocation returns null, as the C library's does,
# for the program to report; and a report ends the run with a status that no
# program uses. Settings already in the environment win.
ENV = dict(os.environ)
ENV.setdefault("ASAN_OPTIONS", "detect_leaks=0:allocator_may_return_null=1:exitcode=99")
ENV.setdefault("UBSAN_OPTIONS", "exitcode=99:print_stacktrace=1")
# Wine's own diagnostics would land on the error stream.
ENV.setdefault("WINEDEBUG", "-all")

WINDOWS = False


def set_platform(binary):
    global WINDOWS
    WINDOWS = binary.lower().endswith(".exe")
    formats.SIGNED_NAN = not WINDOWS


def binary_from_argv():
    """The binary under test is the first argument; the rest go to unittest."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s BINARY [unittest options]" % sys.argv[0])
    path = os.path.abspath(sys.argv.pop(1))
    if not os.access(path, os.X_OK):
        sys.exit("not an executable: %s" % path)
    set_platform(path)
    return path


def text_lines(raw):
    """Standard output with the platform's line ends made plain LF, and
    whether they were the platform's: on Windows CR LF at every line end
    and no other CR."""
    if not WINDOWS:
        return raw, True
    plain = raw.replace(b"\r\n", b"\n")
    return plain, b"\r" not in plain


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout, self.line_ends_ok = text_lines(proc.stdout or b"")
        self.stderr = proc.stderr

    @property
    def lines(self):
        return self.stdout.decode("latin-1").split("\n")[:-1] if self.stdout else []


def describe(data):
    return "%d bytes, sha256 %s" % (len(data), hashlib.sha256(data).hexdigest()[:16])


def first_difference(a, b):
    """The first offset at which two byte strings differ."""
    step, n = 1 << 16, min(len(a), len(b))
    for at in range(0, n, step):
        if a[at:at + step] != b[at:at + step]:
            return next((i for i in range(at, min(at + step, n)) if a[i] != b[i]), n)
    return n


def command(binary, args):
    return RUNNER + [binary] + [str(a) for a in args]


# Wine now and then hangs a program as it starts, or loses its output and
# exits 1, or its own ELF loader fails an assertion as the process ends
# (glibc's "Inconsistency detected by ld.so" on the error stream, status
# 127). None is an outcome of these programs, which print a line for every
# failure and nothing on the error stream, so under wine a run with exactly
# one of those signatures is tried again, up to three times, each time in
# the directory as it was before the run. Every retry is counted in the file TOOLS_WINE_RETRIES
# names (a line each) and every run in TOOLS_WINE_RUNS, so that the script
# that runs the suites can hold the retries to a budget: a real fault of
# that shape cannot hide behind them.
UNDER_WINE = bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("wine")
RETRIES = 3


def count(variable, line):
    path = os.environ.get(variable)
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def snapshot(cwd):
    """The files of a run's directory, to put back before a retry."""
    files = {}
    for name in os.listdir(cwd):
        path = os.path.join(cwd, name)
        if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) <= 64 << 20:
            with open(path, "rb") as f:
                files[name] = f.read()
        else:
            files[name] = None  # kept as it is
    return files


def restore(cwd, files):
    for name in os.listdir(cwd):
        if name not in files:
            path = os.path.join(cwd, name)
            if os.path.isfile(path) or os.path.islink(path):
                os.remove(path)
    for name, data in files.items():
        if data is not None:
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)


def run(binary, args, cwd, timeout=120, stdin=None, env=None, **popen):
    """stdin, when given, is sent through a pipe; otherwise it is /dev/null.
    env, when given, is the environment instead of ENV."""
    extra = {"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}
    before = snapshot(cwd) if UNDER_WINE else None
    for attempt in range(RETRIES + 1 if UNDER_WINE else 1):
        if attempt:
            restore(cwd, before)
        if UNDER_WINE:
            count("TOOLS_WINE_RUNS", "run")
        try:
            proc = subprocess.run(command(binary, args), cwd=cwd, env=ENV if env is None else env,
                                  capture_output=True, timeout=timeout, **extra, **popen)
        except subprocess.TimeoutExpired:
            if attempt == RETRIES or not UNDER_WINE:
                raise
            count("TOOLS_WINE_RETRIES", "hung: %r" % (args,))
            continue
        silent = proc.returncode == 1 and not proc.stdout and not proc.stderr
        loader = proc.returncode == 127 and proc.stderr.startswith(b"Inconsistency detected by ld.so: ")
        if UNDER_WINE and (silent or loader) and attempt < RETRIES:
            what = "silent status 1" if silent else "ld.so assertion at exit"
            count("TOOLS_WINE_RETRIES", "%s: %r" % (what, args))
            continue
        break
    return Result(proc)


# The fault shim (tests/faults.cpp, whose head lists its TOOLS_FAULT_
# variables), preloaded to make reads, seeks, writes, flushes and closes
# fail. CTest names it in TOOLS_FAULT_SHIM, or says in
# TOOLS_FAULT_SHIM_ABSENT why this build has none.
def fault_shim_missing(binary):
    """Why the shim cannot be preloaded into binary, or None."""
    if binary.lower().endswith(".exe"):
        return "a Windows program: nothing can be preloaded into it"
    shim = os.environ.get("TOOLS_FAULT_SHIM")
    if not shim:
        return os.environ.get("TOOLS_FAULT_SHIM_ABSENT") or "TOOLS_FAULT_SHIM names no fault shim (run the tests with ctest)"
    if not os.path.isfile(shim):
        return "no fault shim at %s" % shim
    if RUNNER and not os.path.basename(RUNNER[0]).startswith("qemu-"):
        return "programs run through %s, which cannot take a preloaded library" % RUNNER[0]
    return None


def fault_env(faults, log):
    """ENV with the shim preloaded, the TOOLS_FAULT_ settings of faults (a
    dict) and the shim's log at log."""
    shim = os.environ["TOOLS_FAULT_SHIM"]
    env = {k: v for k, v in ENV.items() if not k.startswith("TOOLS_FAULT_")}
    env.update({k: str(v) for k, v in faults.items()})
    env["TOOLS_FAULT_LOG"] = log
    if RUNNER:  # qemu-user: for the program it runs, not for itself
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + shim
    else:
        env["LD_PRELOAD"] = shim
    # The shim comes before a sanitizer's runtime in the load order.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


class ToolTest(unittest.TestCase):
    """Each test gets a fresh temporary directory as its working directory."""

    binary = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.addTypeEqualityFunc(bytes, self.assertBytesEqual)

    def assertBytesEqual(self, first, second, msg=None):
        """Small byte strings are shown; large ones by length, hash and the
        first offset where they differ, never printed whole."""
        if first == second:
            return
        if len(first) + len(second) <= 8192:
            self.fail(msg or "%r != %r" % (first, second))
        self.fail("%s%s != %s, first difference at offset %d" % (
            msg + ": " if msg else "", describe(first), describe(second), first_difference(first, second)))

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, stdin=None, **popen):
        return run(self.binary, args, self.dir, stdin=stdin, **popen)

    def requireFaultShim(self, binary=None):
        """Skips the test, saying why, where the fault shim cannot be used."""
        missing = fault_shim_missing(binary or self.binary)
        if missing:
            self.skipTest(missing)

    def run_with_faults(self, faults, *args, binary=None, stdin=None, **popen):
        """Runs the tool (or binary) with the fault shim and the faults given
        ({"TOOLS_FAULT_READ": "tiles.art:40"}, say); the result's fault_log
        holds the lines of the shim's log. Skips the test, saying why, where
        the shim cannot be used."""
        binary = binary or self.binary
        self.requireFaultShim(binary)
        with tempfile.TemporaryDirectory() as logdir:
            log = os.path.join(logdir, "faults.log")
            result = run(binary, args, self.dir, stdin=stdin, env=fault_env(faults, log), **popen)
            result.fault_log = []
            if os.path.exists(log):
                with open(log) as f:
                    result.fault_log = f.read().splitlines()
        # The shim writes its sizes as the program ends: without them it was
        # never loaded, and no fault can have happened.
        self.assertTrue([line for line in result.fault_log if line.startswith("fread-max ")],
                        "the fault shim was not loaded: %r" % result.stderr[:500])
        return result

    def listing(self):
        return sorted(os.listdir(self.dir))

    def assertRun(self, result, lines, status):
        """Exact standard output, exit status, and silence on the error stream."""
        self.assertTrue(result.line_ends_ok, "line ends are not the platform's")
        self.assertEqual(result.lines, lines)
        self.assertTrue(result.stdout == b"" or result.stdout.endswith(b"\n"), result.stdout)
        self.assertEqual(result.status, status)
        self.assertEqual(result.stderr, b"")


def writing(pid, directory):
    """The file a run is writing in `directory`, once it has content: the
    path under /proc of the run's descriptor that leads to a file there
    without a name (or under a temporary one); None while there is none."""
    fds = "/proc/%d/fd" % pid
    top = os.path.realpath(directory).rstrip("/") + "/"
    try:
        names = os.listdir(fds)
    except OSError:
        return None
    for fd in names:
        path = os.path.join(fds, fd)
        try:
            link = os.readlink(path)
            if not link.startswith(top) or "/" in link[len(top):]:
                continue
            if (link.endswith(" (deleted)") or ".tmp-" in link) and os.stat(path).st_size > 0:
                return path
        except OSError:
            continue
    return None


def stop(proc):
    """Stops a run and returns once the kernel has stopped it (under an
    emulator a signal is not acted on at once), so that nothing it writes
    lands after."""
    proc.send_signal(signal.SIGSTOP)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % proc.pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                    return
        except OSError:
            return
        time.sleep(0.001)


def children_with_default_signals():
    """For preexec_fn: a child starts with every signal at its default
    action, whatever this process inherited (nohup's ignored SIGHUP)."""
    import signal
    for sig in range(1, signal.NSIG):
        if sig in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            signal.signal(sig, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
