"""Writes of every kind of value, whole and in part, one at a time and many at once."""

import pytest

import oxqel


@pytest.mark.parametrize(
    "name,value",
    [
        ("BASE.SINT", -128),
        ("BASE.USINT", 255),
        ("BASE.INT", 32767),
        ("BASE.UINT", 0),
        ("BASE.DINT", -2147483648),
        ("BASE.UDINT", 4294967295),
        ("BASE.LINT", -(2**63)),
        ("BASE.ULINT", 2**64 - 1),
        ("BASE.LWORD", 0xFEDCBA9876543210),
        ("BASE.REAL", -0.25),
        ("MAIN.SINE", 0.125),
        ("MAIN.TOGGLE", True),
        ("MAIN.MESSAGE", "grüße aus Python"),
        ("MAIN.LAMPS", [True, False, True, False, True, False, True, False]),
        ("MAIN.MATRIX", [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]),
    ],
)
def test_a_value_reads_back_as_written(client, name, value):
    client.write(name, value)
    assert client.read(name) == value


def test_numbers_take_other_python_forms(client):
    client.write("BASE.REAL", 2)  # an int for a REAL
    assert client.read("BASE.REAL") == 2.0
    client.write("MAIN.MATRIX", ((1, 1, 1, 1),))  # tuples are sequences too
    assert client.read("MAIN.MATRIX[1,4]") == 1


def test_numpy_arrays_and_scalars_are_written_as_their_values(client):
    np = pytest.importorskip("numpy")
    client.write("MAIN.MATRIX", np.arange(12, dtype=np.int16).reshape(3, 4))
    assert client.read("MAIN.MATRIX[3,4]") == 11
    client.write("BASE.DINT", np.int64(-42))
    assert client.read("BASE.DINT") == -42
    client.write("BASE.REAL", np.float32(1.5))
    assert client.read("BASE.REAL") == 1.5


def test_parts_of_structures_and_arrays_keep_the_rest(client):
    client.write("MAIN.AXIS", {"LIMITS": {"HIGH": 80.0}})
    assert client.read("MAIN.AXIS.LIMITS") == {"LOW": -100.0, "HIGH": 80.0}
    client.write("MAIN.MATRIX", [[0] * 4] * 3)
    client.write("MAIN.MATRIX", [[11, 12], [21, 22]])
    assert client.read("MAIN.MATRIX") == [[11, 12, 0, 0], [21, 22, 0, 0], [0, 0, 0, 0]]
    # A property, which the server takes as a setpoint.
    client.write("MAIN.MOTOR", {"SPEED": 120.5})
    assert client.read("MAIN.MOTOR.SETPOINT") == 1205
    client.write("MAIN.AXIS.NAME", "Y axis")
    assert client.read("MAIN.AXIS")["NAME"] == "Y axis"


def test_write_many_writes_every_pair(client):
    client.write_many({"BASE.INT": -5, "BASE.REAL": 1.5, "MAIN.MESSAGE": "many"})
    assert client.read_many(["BASE.INT", "BASE.REAL", "MAIN.MESSAGE"]) == {
        "BASE.INT": -5,
        "BASE.REAL": 1.5,
        "MAIN.MESSAGE": "many",
    }
    client.write_many({})
