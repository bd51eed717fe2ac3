"""Failures as oxqel.Error with their exact codes, per-name errors that lose no other name, and
the Python-side refusals of what cannot be a value."""

import pytest

import oxqel

SYMBOL_NOT_FOUND = 0x710
INVALID_ARRAY_INDEX = 0x721
ACCESS_DENIED = 0x723
INVALID_PARAMETER = 0x741
TARGET_PORT_NOT_FOUND = 0x6
SYSTEM_ERROR = 0xC


def test_an_unknown_name_raises_its_code_and_text(client):
    with pytest.raises(oxqel.Error) as caught:
        client.read("MAIN.NOPE")
    e = caught.value
    assert e.code == SYMBOL_NOT_FOUND
    assert e.text == "symbol not found (0x710)"
    assert str(e) == "read MAIN.NOPE: symbol not found (0x710)"
    assert isinstance(e, Exception)
    with pytest.raises(oxqel.Error) as caught:
        client.type("NO_SUCH_TYPE")
    assert caught.value.code == SYMBOL_NOT_FOUND


def test_a_value_that_does_not_fit_is_refused_with_what_the_type_takes(client):
    client.write("BASE.INT", 7)
    with pytest.raises(oxqel.Error) as caught:
        client.write("BASE.INT", 70000)
    e = caught.value
    assert e.code == INVALID_PARAMETER
    assert e.detail == "'70000' does not parse as INT (a whole number from -32768 to 32767)"
    assert str(e).startswith("write BASE.INT: '70000' does not parse as INT")
    with pytest.raises(oxqel.Error) as caught:
        client.write("MAIN.MATRIX", [[1, 2], [3]] * 3)
    assert caught.value.code == INVALID_PARAMETER
    with pytest.raises(oxqel.Error) as caught:
        client.write("BASE.ULINT", 2**64)
    assert caught.value.code == INVALID_PARAMETER and "does not fit in 64 bits" in str(caught.value)
    assert client.read("BASE.INT") == 7


def test_the_server_refusing_keeps_its_code(client):
    with pytest.raises(oxqel.Error) as caught:
        client.write("MAIN.SERIAL", 1)
    assert caught.value.code == ACCESS_DENIED


def test_read_many_keeps_each_names_error(client):
    values = client.read_many(["MAIN.COUNTER", "MAIN.NOPE", "MAIN.MATRIX[9,9]", "MAIN.AXIS.POS"])
    assert isinstance(values["MAIN.COUNTER"], int)
    assert isinstance(values["MAIN.NOPE"], oxqel.Error) and values["MAIN.NOPE"].code == SYMBOL_NOT_FOUND
    assert values["MAIN.MATRIX[9,9]"].code == INVALID_ARRAY_INDEX
    assert isinstance(values["MAIN.AXIS.POS"], float)


def test_write_many_raises_the_first_failure_with_every_failed_name(client):
    with pytest.raises(oxqel.Error) as caught:
        client.write_many({"BASE.INT": -5, "MAIN.SERIAL": 1, "BASE.REAL": 1.5, "MAIN.NOPE": 1})
    e = caught.value
    assert e.code == ACCESS_DENIED
    assert str(e).startswith("write MAIN.SERIAL: ")
    assert {name: error.code for name, error in e.errors.items()} == {
        "MAIN.SERIAL": ACCESS_DENIED,
        "MAIN.NOPE": SYMBOL_NOT_FOUND,
    }
    # The others were written.
    assert client.read_many(["BASE.INT", "BASE.REAL"]) == {"BASE.INT": -5, "BASE.REAL": 1.5}


def test_targets_that_are_wrong_or_absent(node, tmp_path, monkeypatch):
    with pytest.raises(oxqel.Error) as caught:
        oxqel.Client("10.1.2.3.1.1")
    assert caught.value.code == INVALID_PARAMETER
    with oxqel.Client(999, timeout=1.0) as nobody:
        with pytest.raises(oxqel.Error) as caught:
            nobody.read("MAIN.COUNTER")
        assert caught.value.code == TARGET_PORT_NOT_FOUND
    monkeypatch.setenv("OX_DEVICE_DIR", str(tmp_path))
    with pytest.raises(oxqel.Error) as caught:
        oxqel.Client()
    assert caught.value.code == SYSTEM_ERROR
    assert "no router at %s/OxRouter" % tmp_path in str(caught.value)


@pytest.mark.parametrize(
    "call,exception",
    [
        (lambda c: c.write("BASE.INT", None), TypeError),
        (lambda c: c.write("BASE.INT", {1, 2}), TypeError),
        (lambda c: c.write("MAIN.AXIS", {1: 2.0}), TypeError),
        (lambda c: c.read_many("MAIN.COUNTER"), TypeError),
        (lambda c: c.read_many([1]), TypeError),
        (lambda c: c.write_many([("BASE.INT", 1)]), TypeError),
        (lambda c: c.watch([]), ValueError),
        (lambda c: c.watch("MAIN.COUNTER", cycle_ms=-1), ValueError),
        (lambda c: c.watch("MAIN.COUNTER", callback=3), TypeError),
        (lambda c: setattr(c, "timeout", 0), ValueError),
    ],
)
def test_what_cannot_be_a_value_or_an_argument_is_refused_before_anything_is_sent(client, call, exception):
    with pytest.raises(exception):
        call(client)


def test_a_closed_client_refuses_every_call(node):
    c = oxqel.Client()
    c.close()
    c.close()
    with pytest.raises(ValueError, match="the client is closed"):
        c.read("MAIN.COUNTER")
    with pytest.raises(ValueError):
        c.watch("MAIN.COUNTER")
    with pytest.raises(TypeError):
        oxqel.Client(target=1.5)


def test_errors_pickle_with_their_fields():
    import pickle

    e = pickle.loads(pickle.dumps(oxqel.Error("read X: symbol not found (0x710)", 0x710, "symbol not found (0x710)")))
    assert (e.code, e.text, str(e)) == (0x710, "symbol not found (0x710)", "read X: symbol not found (0x710)")
