"""Watches: samples as an iterator and to a callback, events through a restart of the server,
Ctrl-C out of a blocking iteration, and the GIL given up while an iteration waits."""

import datetime
import signal
import subprocess
import sys
import threading

import pytest

import oxqel
import servers

SYMBOL_NOT_FOUND = 0x710


def take(watch, count):
    return [next(watch) for _ in range(count)]


def test_samples_come_in_order_with_the_servers_utc_time(client):
    with client.watch(["MAIN.COUNTER"], cycle_ms=20) as watch:
        samples = take(watch, 5)
    assert all(isinstance(s, oxqel.Sample) and s.name == "MAIN.COUNTER" for s in samples)
    values = [s.value for s in samples]
    assert values == sorted(values) and len(set(values)) == 5
    stamps = [s.timestamp for s in samples]
    assert all(t.tzinfo is datetime.timezone.utc for t in stamps)
    assert stamps == sorted(stamps)
    assert abs(datetime.datetime.now(datetime.timezone.utc) - stamps[-1]) < datetime.timedelta(seconds=60)
    name, timestamp, value = samples[0]
    assert (name, timestamp, value) == tuple(samples[0])


def test_many_names_and_on_change(client):
    watch = client.watch(["MAIN.SERIAL", "MAIN.MESSAGE", "MAIN.LAMPS"], on_change=True, numpy=True)
    first = {}
    while len(first) < 3:
        s = next(watch)
        first.setdefault(s.name, s.value)
    assert first["MAIN.SERIAL"] == 20240501
    assert first["MAIN.LAMPS"].dtype.name == "bool"
    client.write("MAIN.MESSAGE", "changed")
    assert next(s for s in watch if s.name == "MAIN.MESSAGE").value == "changed"
    assert watch.names == ["MAIN.SERIAL", "MAIN.MESSAGE", "MAIN.LAMPS"]
    assert repr(watch) == "<oxqel.Watch of 3 names>"
    watch.close()
    assert watch.closed and list(watch) == []


def test_names_that_cannot_be_watched_are_told_and_the_others_go_on(client):
    with client.watch(["MAIN.NOPE", "MAIN.COUNTER"], cycle_ms=20) as watch:
        assert list(watch.errors) == ["MAIN.NOPE"]
        assert watch.errors["MAIN.NOPE"].code == SYMBOL_NOT_FOUND
        assert {s.name for s in take(watch, 3)} == {"MAIN.COUNTER"}
    with pytest.raises(oxqel.Error) as caught:
        client.watch("MAIN.NOPE")
    assert caught.value.code == SYMBOL_NOT_FOUND
    assert str(caught.value) == "watch MAIN.NOPE: symbol not found (0x710)"


def test_closing_the_client_closes_its_watches(node):
    with oxqel.Client() as c:
        watch = c.watch("MAIN.COUNTER", cycle_ms=20)
        next(watch)
    assert watch.closed
    assert list(watch) == []


def test_a_callback_runs_on_the_librarys_thread_and_may_call_the_client(client, monkeypatch):
    got = []
    done = threading.Event()
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def callback(sample):
        got.append((sample, threading.get_ident(), client.read("MAIN.SINE")))
        if len(got) == 2:
            raise RuntimeError("a callback that fails once")
        if len(got) >= 5:
            done.set()

    watch = client.watch(["MAIN.COUNTER"], cycle_ms=20, callback=callback)
    assert done.wait(30)
    watch.close()
    after = len(got)
    assert all(isinstance(s, oxqel.Sample) for s, _, _ in got)
    assert {ident for _, ident, _ in got} != {threading.get_ident()}
    assert len({ident for _, ident, _ in got}) == 1
    assert len(unraisable) == 1 and isinstance(unraisable[0].exc_value, RuntimeError)
    with pytest.raises(TypeError):
        next(watch)
    # Nothing is called once close returned.
    client.read("MAIN.COUNTER")
    assert len(got) == after


def test_a_callback_may_close_its_own_watch(client):
    made = threading.Event()
    calls = []

    def once(sample):
        made.wait(30)
        calls.append(sample)
        watch.close()

    # The lambda is the watch's alone: closing from inside must keep it until it returns.
    watch = client.watch("MAIN.COUNTER", cycle_ms=20, callback=lambda sample: once(sample))
    made.set()
    servers.wait_until(lambda: watch.closed, what="the watch to close itself")
    client.read("MAIN.COUNTER")
    assert len(calls) == 1


def test_a_watch_goes_on_through_a_restart_of_the_server(node, client):
    with client.watch(["MAIN.COUNTER"], cycle_ms=20, events=True) as watch:
        assert isinstance(next(watch), oxqel.Sample)
        node.plc.stop()
        gone = next(e for e in watch if isinstance(e, oxqel.Event))
        assert (gone.kind, gone.cause) == ("gone", "server")
        assert gone.timestamp.tzinfo is datetime.timezone.utc
        node.plc.start()
        back = next(e for e in watch if isinstance(e, oxqel.Event))
        assert (back.kind, back.cause) == ("back", "server")
        after = take(watch, 3)
        assert all(isinstance(s, oxqel.Sample) for s in after)


def test_a_blocking_iteration_gives_up_the_gil_and_ends_when_closed_elsewhere(client):
    # The serial never changes: after its first sample the iteration waits.
    watch = client.watch(["MAIN.SERIAL"], on_change=True)
    seen = []
    iterating = threading.Thread(target=lambda: seen.extend(watch))
    iterating.start()
    servers.wait_until(lambda: seen, what="the first sample")
    for _ in range(20):
        client.read("MAIN.COUNTER")
    assert iterating.is_alive()
    watch.close()
    iterating.join(30)
    assert not iterating.is_alive()
    assert [s.value for s in seen] == [20240501]


CHILD = r"""
import sys
import oxqel

client = oxqel.Client()
watch = client.watch(["MAIN.MESSAGE"], on_change=True)
try:
    for sample in watch:
        print("sample", sample.value, flush=True)
except KeyboardInterrupt:
    print("interrupted, closed:", watch.closed, flush=True)
    sys.stdin.readline()
    raise
"""


def test_ctrl_c_ends_a_blocking_iteration_once_the_notifications_are_deleted(client):
    # The test's own watch of the message: once it saw a change, the server has sent that change
    # to every watch of it.
    mine = client.watch(["MAIN.MESSAGE"], on_change=True)
    next(mine)

    def changed(text):
        client.write("MAIN.MESSAGE", text)
        next(s for s in mine if s.value == text)

    def stop(child):
        child.send_signal(signal.SIGSTOP)
        servers.wait_until(lambda: servers.stopped(child.pid), what="the child to stop")

    child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().startswith("sample ")
        # Registered: a change reaches the stopped child's socket.
        stop(child)
        changed("one")
        servers.wait_until(lambda: servers.unread_bytes(child.pid) > 0, what="the change at the child")
        child.send_signal(signal.SIGCONT)
        assert child.stdout.readline() == "sample one\n"

        # Ctrl-C while the iteration blocks, not while the child's loop prints.
        servers.wait_until(lambda: servers.waiting(child.pid), what="the child to wait for the next sample")
        child.send_signal(signal.SIGINT)
        assert child.stdout.readline() == "interrupted, closed: True\n"
        # Deleted before the exception left: while the child still lives, changes reach it no more.
        stop(child)
        changed("two")
        changed("three")
        assert servers.unread_bytes(child.pid) == 0
        child.send_signal(signal.SIGCONT)
        child.stdin.close()
        assert child.wait(30) == -signal.SIGINT
        assert child.stderr.read().rstrip().endswith("KeyboardInterrupt")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        mine.close()
