"""The Python examples run against the soft PLC as a user runs them."""

import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], capture_output=True, text=True,
                          timeout=60)


def test_read_write_watch(node):
    r = run("read_write_watch.py", "851")
    assert r.returncode == 0, r.stderr
    assert "MAIN.MESSAGE = 'hello from Python'" in r.stdout
    assert "MAIN.NOPE: symbol not found (0x710)" in r.stdout
    assert r.stdout.count(" UTC  MAIN.COUNTER = ") == 5


def test_trend_saves_a_png(node, tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "trend.png"
    r = run("trend.py", "--seconds", "1", "--output", str(png))
    assert r.returncode == 0, r.stderr
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "MAIN.SINE: " in r.stdout and "wrote " + str(png) in r.stdout


def test_a_missing_server_is_said_in_words(node):
    r = run("read_write_watch.py", "999")
    assert r.returncode == 1
    assert r.stderr.strip() == "read_write_watch: read MAIN.COUNTER: target port not found (0x6)"
