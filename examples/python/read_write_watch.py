#!/usr/bin/python3
"""Reads, writes and watches values of the soft PLC (examples/oxsoftplc) by name.

    /usr/bin/python3 read_write_watch.py [TARGET]

TARGET is "NETID:PORT" or a port of this node; without it, $OX_TARGET, else port 851.
"""

import sys

import oxqel


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else None
    with oxqel.Client(target) as plc:
        print("MAIN.COUNTER =", plc.read("MAIN.COUNTER"))
        print("MAIN.AXIS =", plc.read("MAIN.AXIS"))  # a dict, members in declared order

        plc.write("MAIN.MESSAGE", "hello from Python")
        plc.write("MAIN.AXIS", {"VELO": 40.0})  # this member alone; the others stay as they are
        print("MAIN.MESSAGE =", repr(plc.read("MAIN.MESSAGE")))

        # One request for all; a name the server does not know holds its error, the others their values.
        for name, value in plc.read_many(["MAIN.SINE", "MAIN.LAMPS", "MAIN.NOPE"]).items():
            print(f"{name}: {value.text}" if isinstance(value, oxqel.Error) else f"{name} = {value}")

        print("Five samples of the counter, every 100 ms:")
        with plc.watch(["MAIN.COUNTER"], cycle_ms=100) as watch:
            for sample, _ in zip(watch, range(5)):
                print(f"  {sample.timestamp:%H:%M:%S.%f} UTC  {sample.name} = {sample.value}")


if __name__ == "__main__":
    try:
        main()
    except oxqel.Error as e:
        sys.exit(f"read_write_watch: {e}")
    except KeyboardInterrupt:
        sys.exit(130)
