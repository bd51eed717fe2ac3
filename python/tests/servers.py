"""A real oxrouter on a private device folder and store, and the soft PLC on it, for the tests.

Programs come from the build (the environment's OXQEL_OXROUTER, OXQEL_OXSOFTPLC and OXQEL_OXREG,
which CTest sets). Each start waits until the program is
ready, never a fixed time; each stop signals the program's own pid and reaps it.
"""

import os
import signal
import socket
import subprocess
import time

NET_ID = "10.1.2.3.1.1"
GENEROUS_S = 30.0


def program(name):
    return os.environ["OXQEL_" + name.upper()]


def wait_until(condition, timeout=GENEROUS_S, what="a condition"):
    """Polls condition until it is true; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.005)


def _stop(process, sig=signal.SIGTERM):
    if process.poll() is None:
        process.send_signal(sig)
    return process.wait(GENEROUS_S)


class Router:
    """oxrouter in folder/dev with the store folder/store.db holding the node's net id; the
    process's environment points the library at both, so the tests' clients use them."""

    def __init__(self, folder):
        self.folder = folder
        self.device_dir = os.path.join(folder, "dev")
        self.store = os.path.join(folder, "store.db")
        self.process = None
        os.environ["OX_DEVICE_DIR"] = self.device_dir
        os.environ["OX_REGISTRY_FILE"] = self.store
        subprocess.run([program("oxreg"), "--file", self.store, "set", "Software\\Vandrel\\Orlix3\\System",
                        "RovNetId", "--netid", NET_ID], check=True, capture_output=True)

    def start(self):
        out = open(os.path.join(self.folder, "router.out"), "ab")
        self.process = subprocess.Popen([program("oxrouter"), "--foreground", "--device-dir", self.device_dir,
                                         "--store", self.store], stdout=out, stderr=subprocess.STDOUT)
        out.close()
        wait_until(self._accepting, what="the router's socket")

    def _accepting(self):
        if self.process.poll() is not None:
            raise AssertionError("oxrouter ended with %d" % self.process.returncode)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(os.path.join(self.device_dir, "OxRouter"))
                return True
            except OSError:
                return False

    def stop(self):
        return _stop(self.process)


class SoftPlc:
    """oxsoftplc on port 851 of the router's node."""

    def __init__(self, folder, args=()):
        self.folder = folder
        self.args = list(args)
        self.process = None
        self.starts = 0

    def start(self):
        self.starts += 1
        path = os.path.join(self.folder, "oxsoftplc%d.out" % self.starts)
        with open(path, "wb") as out:
            self.process = subprocess.Popen([program("oxsoftplc")] + self.args, stdout=out, stderr=subprocess.STDOUT)

        def serving():
            if self.process.poll() is not None:
                raise AssertionError("oxsoftplc ended with %d" % self.process.returncode)
            with open(path, "rb") as f:
                return f.read().startswith(b"oxsoftplc: serving on ")

        wait_until(serving, what="the soft PLC")

    def stop(self, sig=signal.SIGTERM):
        return _stop(self.process, sig)


def stopped(pid):
    """Whether the process is stopped (SIGSTOP took effect)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


# The number of the futex system call, in which a thread waits on a condition.
_FUTEX = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)


def waiting(pid):
    """Whether the process's main thread waits on a condition (in the futex call): a blocking
    iteration of a watch, which waits with the GIL released, rather than running Python code."""
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().split()[0] == str(_FUTEX)


def unread_bytes(pid):
    """The bytes waiting in the process's Unix sockets (its router connections), as ss shows them:
    what was sent to a stopped process that it has not read."""
    out = subprocess.run(["ss", "-x", "-p", "-H"], check=True, capture_output=True, text=True).stdout
    return sum(int(line.split()[2]) for line in out.splitlines() if "pid=%d," % pid in line)
