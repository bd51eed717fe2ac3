"""Read, write and watch the values of controllers from Python, by name.

oxqel is the typed client of the Orlix device services library (liboxqel) for Python. A Client
talks to one server through the local router; values come and go as Python's own types.

    import oxqel

    with oxqel.Client("851") as plc:
        print(plc.read("MAIN.COUNTER"))
        plc.write("MAIN.AXIS", {"VELO": 25.0})          # one member, the others untouched
        print(plc.read_many(["MAIN.SINE", "MAIN.NOPE"]))  # the bad name holds its Error
        for sample in plc.watch(["MAIN.SINE"], cycle_ms=100):
            print(sample.timestamp, sample.name, sample.value)

Failures raise oxqel.Error, which carries the code and its text.
"""

from oxqel._types import Datatype, Dimension, Error, Event, Sample, Symbol
from oxqel._oxqel import Client, Watch, __version__

# Shown and pickled as what users import.
for _plain in (Datatype, Dimension, Error, Event, Sample, Symbol):
    _plain.__module__ = __name__
del _plain

__all__ = ["Client", "Watch", "Error", "Sample", "Event", "Symbol", "Datatype", "Dimension", "__version__"]
