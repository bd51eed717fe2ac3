"""Reads of every kind of value the soft PLC has, as Python's own types, and what its table says."""

import pytest

import oxqel

# Each base type with the value the soft PLC starts with.
BASE = [
    ("BASE.SINT", -8),
    ("BASE.USINT", 200),
    ("BASE.BYTE", 0xA5),
    ("BASE.INT", -1600),
    ("BASE.UINT", 60000),
    ("BASE.WORD", 0xBEEF),
    ("BASE.DINT", -100000),
    ("BASE.UDINT", 4000000000),
    ("BASE.DWORD", 0xDEADBEEF),
    ("BASE.LINT", -9000000000),
    ("BASE.ULINT", 18000000000000000000),
    ("BASE.LWORD", 0x0123456789ABCDEF),
]


@pytest.mark.parametrize("name,value", BASE)
def test_integers_are_int(client, name, value):
    v = client.read(name)
    assert type(v) is int
    assert v == value


def test_reals_bits_strings_and_pointers(client):
    assert client.read("BASE.REAL") == 3.5
    sine = client.read("MAIN.SINE")
    assert type(sine) is float and -1.0 <= sine <= 1.0
    assert type(client.read("MAIN.BLINK")) is bool
    assert client.read("MAIN.MESSAGE") == "hello"
    pointer = client.read("MAIN.P_COUNTER")
    assert type(pointer) is int and pointer != 0
    counter = client.read("MAIN.COUNTER")
    assert client.read("MAIN.P_COUNTER^") >= counter


def test_arrays_are_lists_nested_per_dimension(client):
    lamps = client.read("MAIN.LAMPS")
    assert type(lamps) is list and len(lamps) == 8
    assert all(type(x) is bool for x in lamps)
    assert client.read("MAIN.MATRIX") == [[11, 12, 13, 14], [21, 22, 23, 24], [31, 32, 33, 34]]
    assert client.read("MAIN.MATRIX[2,3]") == 23


def test_structures_are_dicts_in_declared_order(client):
    axis = client.read("MAIN.AXIS")
    assert list(axis) == ["POS", "VELO", "LIMITS", "ENABLED", "AT_LIMIT", "NAME"]
    assert axis["LIMITS"] == {"LOW": -100.0, "HIGH": 100.0}
    assert axis["ENABLED"] is True
    assert axis["NAME"] == "X axis"
    # A property, which the server computes when it is read.
    assert client.read("MAIN.MOTOR") == {"ON": True, "SETPOINT": 15000, "SPEED": 1500.0}
    assert client.read("MAIN.AXIS.LIMITS.HIGH") == 100.0


def test_numpy_arrays_of_the_types_width(client):
    np = pytest.importorskip("numpy")
    matrix = client.read("MAIN.MATRIX", numpy=True)
    assert isinstance(matrix, np.ndarray)
    assert matrix.dtype == np.int16 and matrix.shape == (3, 4)
    assert matrix[1, 2] == 23
    lamps = client.read("MAIN.LAMPS", numpy=True)
    assert lamps.dtype == np.bool_ and lamps.shape == (8,)
    # Plain values stay plain; structures stay dicts.
    assert client.read("MAIN.COUNTER", numpy=True) >= 0
    assert client.read("MAIN.AXIS", numpy=True)["LIMITS"]["LOW"] == -100.0
    values = client.read_many(["MAIN.MATRIX", "MAIN.SINE"], numpy=True)
    assert isinstance(values["MAIN.MATRIX"], np.ndarray)


def test_read_many_gives_a_dict_in_the_names_order(client):
    values = client.read_many(["MAIN.COUNTER", "MAIN.MESSAGE", "MAIN.AXIS.POS", "MAIN.MOTOR.SPEED"])
    assert list(values) == ["MAIN.COUNTER", "MAIN.MESSAGE", "MAIN.AXIS.POS", "MAIN.MOTOR.SPEED"]
    assert values["MAIN.MESSAGE"] == "hello"
    assert values["MAIN.MOTOR.SPEED"] == 1500.0
    assert client.read_many(("BASE.SINT" for _ in range(1))) == {"BASE.SINT": -8}


def test_symbols_as_plain_objects(client):
    symbols = client.symbols("MAIN.*")
    assert symbols and all(s.name.startswith("MAIN.") for s in symbols)
    assert all(isinstance(s, oxqel.Symbol) for s in symbols)
    (serial,) = client.symbols("serial")
    assert serial.name == "MAIN.SERIAL"
    assert serial.type == "UDINT" and serial.size == 4
    assert serial.is_read_only and not serial.is_bit
    assert serial.index_group == 0x4020
    (blink,) = client.symbols("MAIN.BLINK")
    assert blink.is_bit and blink.index_group == 0x4021
    assert len(client.symbols()) == len(client.symbols(""))


def test_types_with_members_and_dimensions(client):
    axis = client.type("ST_AXIS")
    assert isinstance(axis, oxqel.Datatype) and axis.is_struct
    assert [m.name for m in axis.members] == ["POS", "VELO", "LIMITS", "ENABLED", "AT_LIMIT", "NAME"]
    assert axis.members[0].type == "LREAL" and axis.members[0].size == 8
    assert axis.members[3].is_bit
    assert axis.comment == "an axis that moves between its limits"
    matrix = client.type("T_MATRIX")
    assert matrix.is_array and matrix.dimensions == (oxqel.Dimension(1, 3), oxqel.Dimension(1, 4))
    assert matrix.type == "INT"
    assert client.type("FB_MOTOR").members[2].is_property
    assert client.type("STRING(20)").size == 21


def test_client_properties_and_targets(node):
    with oxqel.Client(851, timeout=2.5) as c:
        assert c.target == "10.1.2.3.1.1:851"
        assert c.timeout == 2.5
        c.timeout = 1
        assert c.timeout == 1.0
        assert repr(c) == "<oxqel.Client of 10.1.2.3.1.1:851>"
    assert c.closed and repr(c) == "<oxqel.Client, closed>"
    with oxqel.Client("10.1.2.3.1.1:851") as c:
        assert c.read("BASE.SINT") == -8


def test_the_target_comes_from_ox_target_when_none_is_given(node, monkeypatch):
    monkeypatch.setenv("OX_TARGET", "10.1.2.3.1.1:852")
    with oxqel.Client() as c:
        assert c.target == "10.1.2.3.1.1:852"
    monkeypatch.setenv("OX_TARGET", "851")
    with oxqel.Client() as c:
        assert c.read("BASE.SINT") == -8


def test_the_module_documents_itself():
    assert "read(self" in oxqel.Client.read.__doc__
    assert oxqel.Client.__doc__.startswith("A client of one server")
    assert oxqel.Client.__module__ == "oxqel" and oxqel.Watch.__module__ == "oxqel"
    assert oxqel.__version__.count(".") == 2
    assert oxqel.Sample._fields == ("name", "timestamp", "value")
