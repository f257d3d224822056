#!/usr/bin/env python3
"""Turns hyperfine's JSON into the benchmark table and checks the targets (a report, never a
pass/fail of the build). Usage: report.py TIMINGS.json INPUT_BYTES PEAK_KB [INSTRUCTIONS_PER_BYTE SMALL_FILE_BYTES]"""
import json
import sys

PEERS = ("gawk FIELDWIDTHS", "mawk substr", "csvkit in2csv", "pandas read_fwf")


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
    speed = size / tool
    ceiling = results.get("dd ibs=128K obs=4K")
    if ceiling:
        share = speed / (size / ceiling["median"])
        print(f"throughput / dd ibs=128K obs=4K: {share:.2f} (target at least 0.70): {'met' if share >= 0.7 else 'NOT met'}")
    peers = [results[p] for p in PEERS if p in results]
    if peers:
        fastest = min(peers, key=lambda r: r["median"])
        lead = fastest["median"] / tool
        print(f"throughput / fastest peer ({fastest['command']}): {lead:.1f} (target at least 25): {'met' if lead >= 25 else 'NOT met'}")
    if per_byte:
        print(f"user-space instructions per input byte (callgrind, {small / 1e6:.0f} MB): {per_byte} (target at most 5): "
              f"{'met' if float(per_byte) <= 5 else 'NOT met'}")
    if peak_kb:
        mib = int(peak_kb) / 1024
        print(f"peak resident memory: {mib:.1f} MiB (target under 4 MiB): {'met' if mib < 4 else 'NOT met'}")


if __name__ == "__main__":
    main()
