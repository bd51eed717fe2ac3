"""Real processes for the oxweb tests: a router on a private folder and store, the soft PLC and
oxweb, each started from the build and stopped by its pid. Programs come from the environment
(OXROUTER, OXSOFTPLC, OXWEB), as CTest sets it."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time

GENEROUS_S = 30


def wait_until(what, check, timeout=GENEROUS_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Process:
    """A program of the build with its output in a file of the folder."""

    def __init__(self, folder, name, args, env):
        self.output_path = os.path.join(folder, name + ".out")
        self.output_file = open(self.output_path, "wb")
        self.process = subprocess.Popen(args, stdout=self.output_file, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env)

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def wait_for_line(self, pattern):
        """The first match of pattern in the output; fails when the program ends first."""
        def seen():
            match = re.search(pattern, self.output())
            if not match and not self.running():
                raise AssertionError("ended with %s before %r:\n%s" % (self.process.returncode, pattern, self.output()))
            return match
        return wait_until(pattern, seen)

    def stop(self, sig=signal.SIGTERM):
        if self.running():
            self.process.send_signal(sig)
            try:
                self.process.wait(GENEROUS_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output_file.close()
        return self.process.returncode


class Node:
    """A router in a folder of its own, and the programs started on it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="oxweb-test-")
        self.env = dict(os.environ)
        self.env["OX_DEVICE_DIR"] = os.path.join(self.folder, "dev")
        self.env["OX_REGISTRY_FILE"] = os.path.join(self.folder, "registry.db")
        self.env.pop("OX_TARGET", None)
        self.processes = []
        self.count = 0
        router = self.start("oxrouter", [os.environ["OXROUTER"], "--foreground", "--device-dir", self.env["OX_DEVICE_DIR"]])
        socket_path = os.path.join(self.env["OX_DEVICE_DIR"], "OxRouter")

        def accepting():
            if not router.running():
                raise AssertionError("oxrouter ended:\n" + router.output())
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(socket_path)
                return True
            except OSError:
                return False
            finally:
                s.close()
        wait_until("the router", accepting)
        self.router = router

    def start(self, name, args):
        self.count += 1
        p = Process(self.folder, "%s-%d" % (name, self.count), args, self.env)
        self.processes.append(p)
        return p

    def soft_plc(self, *args):
        p = self.start("oxsoftplc", [os.environ["OXSOFTPLC"], *args])
        p.wait_for_line(r"oxsoftplc: serving on ")
        return p

    def web(self, *args):
        """oxweb on a free port of 127.0.0.1; its address is .url."""
        p = self.start("oxweb", [os.environ["OXWEB"], "--listen", "127.0.0.1:0", *args])
        match = p.wait_for_line(r"oxweb: serving (https?)://127\.0\.0\.1:(\d+)/")
        p.scheme, p.port = match.group(1), int(match.group(2))
        p.url = "%s://127.0.0.1:%d" % (p.scheme, p.port)
        return p

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def stop(self):
        """Stops every program; each must end with 0 (a sanitizer's report at exit does not)."""
        failed = []
        for p in reversed(self.processes):
            if p.running() and p.stop() != 0:
                failed.append("%s ended with %s:\n%s" % (p.output_path, p.process.returncode, p.output()[-4000:]))
            p.stop()
        subprocess.run(["rm", "-rf", self.folder], check=False)
        if failed:
            raise AssertionError("\n".join(failed))


def events(response, count, kinds=("value",), timeout=GENEROUS_S):
    """The first count events of the kinds given from an event stream: (kind, data) pairs."""
    import json
    found, kind, data = [], "message", []
    deadline = time.monotonic() + timeout
    # One line iterator per response: a generator left behind closes the connection.
    if not hasattr(response, "oxweb_lines"):
        response.oxweb_lines = response.iter_lines(decode_unicode=True)
    for line in response.oxweb_lines:
        if time.monotonic() > deadline:
            break
        if line.startswith("event:"):
            kind = line[6:].strip()
        elif line.startswith("data:"):
            data.append(line[5:].strip())
        elif line == "":
            if data and kind in kinds:
                found.append((kind, json.loads("\n".join(data))))
                if len(found) == count:
                    return found
            kind, data = "message", []
    raise AssertionError("the stream gave %d of %d events %s" % (len(found), count, kinds))
