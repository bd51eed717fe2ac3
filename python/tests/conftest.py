"""Fixtures of the Python module's tests: one real router and soft PLC per test process."""

import os
import signal
import tempfile
import types

import pytest

import servers


@pytest.fixture(scope="session")
def node():
    """The router and the soft PLC, running; tests that stop the PLC start it again."""
    with tempfile.TemporaryDirectory(prefix="oxqel-python-") as folder:
        # The library's shared data area, apart from other test runs.
        os.environ["OX_SHM_NAME"] = "/oxqel-python-%d" % os.getpid()
        router = servers.Router(folder)
        router.start()
        plc = servers.SoftPlc(folder)
        plc.start()
        yield types.SimpleNamespace(router=router, plc=plc, folder=folder)
        plc.stop()
        router.stop()
        try:
            os.unlink("/dev/shm" + os.environ["OX_SHM_NAME"])
        except FileNotFoundError:
            pass


@pytest.fixture
def client(node):
    import oxqel

    with oxqel.Client(timeout=5.0) as c:
        yield c


@pytest.fixture(autouse=True)
def bounded():
    """A test that hangs fails after a minute: the module's blocking waits let signal handlers
    run, so the alarm's exception comes out of them."""

    def expired(signum, frame):
        raise TimeoutError("the test took longer than 60 s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(60)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)
