#!/usr/bin/env python3
"""Turns hyperfine's JSON into the benchmark table and checks the targets (a report, never a
pass/fail of the build). Usage: report.py TIMINGS.json INPUT_BYTES PEAK_KB [INSTRUCTIONS_PER_BYTE SMALL_FILE_BYTES]"""
import json
import sys

PEERS = ("gawk FIELDWIDTHS", "mawk substr", "csvkit in2csv", "pandas read_fwf", "duckdb read_csv+COPY")


def main():
    timings, size = sys.argv[1], int(sys.argv[2])
    peak_kb = sys.argv[3] if len(sys.argv) > 3 else ""
    per_byte = sys.argv[4] if len(sys.argv) > 4 else ""
    small = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    with open(timings) as f:
        results = {r["command"]: r for r in json.load(f)["results"]}
    tool = results["tarvelon"]["median"]
    print(f"\ninput: {size / 1e6:.1f} MB; medians of {len(results['tarvelon']['times'])} runs after a warm-up\n")
    print("| command | median s | MB/s of input | time / tarvelon's |")
    print("|---|---:|---:|---:|")
    for name, r in results.items():
        print(f"| {name} | {r['median']:.3f} | {size / 1e6 / r['median']:.0f} | {r['median'] / tool:.2f} |")
    print()
    ceiling = results.get("dd bs=128K")
    if ceiling:
        share = ceiling["median"] / tool
        print(f"time of dd bs=128K / the tool's (one after the other; see the side-by-side rounds below): {share:.2f} "
              f"(target at least 1.0): {'met' if share >= 1.0 else 'NOT met'}")
    peers = [results[p] for p in PEERS if p in results]
    if peers:
        fastest = min(peers, key=lambda r: r["median"])
        lead = fastest["median"] / tool
        print(f"throughput / fastest peer ({fastest['command']}): {lead:.1f}")
    if "mawk substr" in results:
        times = results["mawk substr"]["median"] / tool
        print(f"throughput / mawk's on the whole file: {times:.1f} (target at least 50): {'met' if times >= 50 else 'NOT met'}")
    if per_byte:
        print(f"user-space instructions per input byte over every thread, on one processor (callgrind, {small / 1e6:.0f} MB): {per_byte} "
              f"(target at most 2.75): {'met' if float(per_byte) <= 2.75 else 'NOT met'}")
    if peak_kb:
        mib = int(peak_kb) / 1024
        print(f"peak resident memory: {mib:.1f} MiB (target under 8 MiB): {'met' if mib < 8 else 'NOT met'}")

if __name__ == "__main__":
    main()
