#!/usr/bin/env python3
"""Times commands side by side in alternating rounds (each round runs every command once, the
order turning from round to round), so that a machine whose speed drifts moves every command
alike. Prints, for each command, the median wall time with the spread (lowest and highest) and the
ratio of its median to the first command's; writes the same as JSON when asked.

Usage: alternate.py ROUNDS [--json FILE] [--before COMMAND] NAME COMMAND [NAME COMMAND ...]
  COMMAND runs under bash; its output should go to files, not to the terminal. --before gives a
  command run, untimed, before each timed one (removing the outputs, to time the writing of new
  files)."""
import json
import statistics
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    rounds = int(args.pop(0))
    json_path = None
    if args and args[0] == "--json":
        json_path = args[1]
        args = args[2:]
    before = None
    if args and args[0] == "--before":
        before = args[1]
        args = args[2:]
    pairs = list(zip(args[0::2], args[1::2]))
    times = {name: [] for name, _ in pairs}
    for name, command in pairs:  # one warm-up each
        subprocess.run(["bash", "-c", command], check=True)
    for r in range(rounds):
        order = pairs[r % len(pairs):] + pairs[:r % len(pairs)]
        for name, command in order:
            if before:
                subprocess.run(["bash", "-c", before], check=True)
            start = time.perf_counter()
            subprocess.run(["bash", "-c", command], check=True)
            times[name].append(time.perf_counter() - start)
    first = statistics.median(times[pairs[0][0]])
    results = []
    print(f"{'command':34} {'median ms':>10} {'spread ms':>15} {'ratio':>7}")
    for name, _ in pairs:
        median = statistics.median(times[name])
        low, high = min(times[name]), max(times[name])
        results.append({"name": name, "median": median, "low": low, "high": high, "times": times[name]})
        print(f"{name:34} {median * 1000:10.1f} {low * 1000:7.1f}-{high * 1000:<7.1f} {median / first:7.2f}")
    if json_path:
        with open(json_path, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
