"""The Python side of python_bench: a read and a watch through the module, as cpp_peer.cc does them
through the C++ client.

It answers one command per line on standard input with one line on standard output:
  read COUNT                 COUNT reads of MAIN.COUNTER by name: each one's nanoseconds
  watch NAMES CYCLE_MS SECS  a watch of MAIN.COUNTER NAMES times, iterated for SECS: values per second
Both use one client for the whole run, as the C++ side does.
"""

import sys
import time

import oxqel


def reads(client, count):
    took = []
    for _ in range(count):
        start = time.perf_counter_ns()
        client.read("MAIN.COUNTER")
        took.append(time.perf_counter_ns() - start)
    return " ".join(map(str, took))


def watch(client, names, cycle_ms, seconds):
    with client.watch(["MAIN.COUNTER"] * names, cycle_ms=cycle_ms) as w:
        next(w)  # registered and flowing
        values = 0
        start = time.monotonic()
        end = start + seconds
        for sample in w:
            values += sample.value is not None
            if values % 4096 == 0 and time.monotonic() >= end:
                break
        return "%.0f" % (values / (time.monotonic() - start))


def main():
    with oxqel.Client() as client:
        client.read("MAIN.COUNTER")  # the handle, kept from now on
        for line in sys.stdin:
            command, *args = line.split()
            if command == "read":
                answer = reads(client, int(args[0]))
            elif command == "watch":
                answer = watch(client, int(args[0]), int(args[1]), float(args[2]))
            else:
                answer = "unknown command " + command
            print(answer, flush=True)


if __name__ == "__main__":
    main()
