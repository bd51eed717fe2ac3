#!/usr/bin/python3
"""Records MAIN.SINE and MAIN.COUNTER of the soft PLC for a few seconds and plots them into a PNG.

    /usr/bin/python3 trend.py [--seconds 5] [--cycle-ms 20] [--output trend.png] [--target TARGET]

The samples carry the soft PLC's own time stamps, so the plot shows when the server sampled each
value, not when it arrived. Needs matplotlib (Debian python3-matplotlib).
"""

import argparse
import datetime
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt  # noqa: E402

import oxqel  # noqa: E402

NAMES = ["MAIN.SINE", "MAIN.COUNTER"]


def record(plc, seconds, cycle_ms):
    """The samples of every name over the given seconds: {name: ([timestamps], [values])}."""
    series = {name: ([], []) for name in NAMES}
    end = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    with plc.watch(NAMES, cycle_ms=cycle_ms, events=True) as watch:
        for item in watch:
            if isinstance(item, oxqel.Event):
                print(f"{item.timestamp:%H:%M:%S} the {item.cause} {'went away' if item.kind == 'gone' else 'is back'}")
            else:
                times, values = series[item.name]
                times.append(item.timestamp)
                values.append(item.value)
            if datetime.datetime.now(datetime.timezone.utc) >= end:
                break
    return series


def plot(series, target, path):
    figure, (sine, counter) = plt.subplots(2, 1, sharex=True, figsize=(9, 5.5))
    sine.plot(*series["MAIN.SINE"], color="tab:blue")
    sine.set_ylabel("MAIN.SINE")
    sine.grid(True, alpha=0.3)
    counter.step(*series["MAIN.COUNTER"], where="post", color="tab:orange")
    counter.set_ylabel("MAIN.COUNTER")
    counter.set_xlabel("server time (UTC)")
    counter.grid(True, alpha=0.3)
    figure.suptitle(f"{target}: {sum(len(v) for _, v in series.values())} samples")
    figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0, help="how long to record (5)")
    parser.add_argument("--cycle-ms", type=int, default=20, help="the server's sampling period (20)")
    parser.add_argument("--output", default="trend.png", help="the PNG file (trend.png)")
    parser.add_argument("--target", help='"NETID:PORT" or a port (default: $OX_TARGET, else 851)')
    args = parser.parse_args()
    with oxqel.Client(args.target) as plc:
        series = record(plc, args.seconds, args.cycle_ms)
        plot(series, plc.target, args.output)
    for name, (_, values) in series.items():
        print(f"{name}: {len(values)} samples")
    print("wrote", args.output)


if __name__ == "__main__":
    try:
        main()
    except oxqel.Error as e:
        sys.exit(f"trend: {e}")
    except KeyboardInterrupt:
        sys.exit(130)
