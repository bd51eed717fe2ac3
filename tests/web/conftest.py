import pytest

from web_processes import Node


@pytest.fixture(scope="module")
def node():
    """A router with the soft PLC on port 851 for the tests of one file."""
    n = Node()
    n.plc = n.soft_plc()
    yield n
    n.stop()
