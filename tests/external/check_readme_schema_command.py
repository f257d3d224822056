#!/usr/bin/env python3
"""Runs the command that the README and the manual give for turning a csvkit schema into a layout
file (the shipped tarvelon-schema) on csvkit's own schemas, exactly as they write it, and checks
the widths (a filler width for every gap between columns).
Usage: check_readme_schema_command.py README.md MANUAL.1.in TARVELON-SCHEMA SAMPLES
(exit 77: no samples, skipped)"""
import os
import re
import subprocess
import sys


def main():
    readme, manual, program, samples = sys.argv[1:5]
    if not os.path.isdir(samples):
        print(f"skipped: no samples in {samples}")
        return 77
    commands = []
    for document in (readme, manual):
        with open(document) as f:
            text = f.read().replace("\\-", "-")
        found = re.search(r"^ *(tarvelon-schema schema\.csv) > layout\.txt$", text, re.MULTILINE)
        if not found:
            sys.exit(f"{document}: the schema command (tarvelon-schema schema.csv > layout.txt) is missing")
        commands.append(found.group(1))
    environment = dict(os.environ, PATH=os.path.dirname(os.path.abspath(program)) + os.pathsep + os.environ["PATH"])
    expected = {
        # 0-based, with 1-byte gaps at 28 and 49
        "testfixed_schema.csv": [18, 10, 1, 4, 5, 11, 1, 8, 19, 2],
    }
    census = os.path.join(samples, "census2000_geo_schema.csv")
    with open(census) as f:
        # 1-based and contiguous: its lengths unchanged
        expected["census2000_geo_schema.csv"] = [int(line.split(",")[2]) for line in f.read().splitlines()[1:]]
    for command in commands:
        for schema, widths in expected.items():
            run = subprocess.run(command.replace("schema.csv", os.path.join(samples, schema)), shell=True, env=environment,
                                 capture_output=True, text=True, check=True)
            got = [int(line.split()[0]) for line in run.stdout.splitlines()]
            if got != widths:
                sys.exit(f"{schema}: {command} gives {got}, expected {widths}")
            print(f"{schema}: {len(got)} widths")
    return 0


if __name__ == "__main__":
    sys.exit(main())
