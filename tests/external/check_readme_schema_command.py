#!/usr/bin/env python3
"""Runs the README's command that turns a csvkit schema into a layout file on csvkit's own
schemas, and checks the widths it gives (a filler width for every gap between columns).
Usage: check_readme_schema_command.py README.md SAMPLES   (exit 77: no samples, skipped)"""
import os
import re
import subprocess
import sys


def main():
    readme, samples = sys.argv[1:3]
    if not os.path.isdir(samples):
        print(f"skipped: no samples in {samples}")
        return 77
    with open(readme) as f:
        text = f.read()
    found = re.search(r"^ +(awk -F, .*schema\.csv) > layout\.txt$", text, re.MULTILINE)
    if not found:
        sys.exit("README: the schema command (awk -F, ... schema.csv > layout.txt) is missing")
    command = found.group(1)
    expected = {
        # 0-based, with 1-byte gaps at 28 and 49
        "testfixed_schema.csv": [18, 10, 1, 4, 5, 11, 1, 8, 19, 2],
    }
    for schema, widths in expected.items():
        run = subprocess.run(command.replace("schema.csv", os.path.join(samples, schema)), shell=True,
                             capture_output=True, text=True, check=True)
        got = [int(w) for w in run.stdout.split()]
        if got != widths:
            sys.exit(f"{schema}: the README command gives {got}, expected {widths}")
        print(f"{schema}: {got}")
    # A 1-based, contiguous schema gives its lengths unchanged.
    census = os.path.join(samples, "census2000_geo_schema.csv")
    run = subprocess.run(command.replace("schema.csv", census), shell=True, capture_output=True, text=True, check=True)
    with open(census) as f:
        lengths = [int(line.split(",")[2]) for line in f.read().splitlines()[1:]]
    if [int(w) for w in run.stdout.split()] != lengths:
        sys.exit("census2000_geo_schema.csv: the README command does not give the schema's lengths")
    print(f"census2000_geo_schema.csv: {len(lengths)} widths")
    return 0


if __name__ == "__main__":
    sys.exit(main())
