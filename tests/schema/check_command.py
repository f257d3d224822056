#!/usr/bin/env python3
"""Runs tarvelon-schema on every row of rows.json (the cases the page's schema reading must give
too) and on csvkit's own schemas, checking the layout's bytes, or the status and the line named.
Usage: check_command.py TARVELON-SCHEMA ROWS.json FOLDER [SAMPLES]"""
import json
import os
import subprocess
import sys


def run(program, schema_path, base):
    options = [] if base == "auto" else [f"--base={base}"]
    return subprocess.run([program, *options, schema_path], capture_output=True)


def main():
    program, rows_path, folder = sys.argv[1:4]
    samples = sys.argv[4] if len(sys.argv) > 4 else None
    os.makedirs(folder, exist_ok=True)
    with open(rows_path, encoding="utf-8") as f:
        rows = json.load(f)["rows"]
    failures = []
    for number, row in enumerate(rows):
        path = os.path.join(folder, f"schema{number}.csv")
        with open(path, "wb") as f:
            f.write(row["schema"].encode(row.get("encoding", "utf-8")))
        got = run(program, path, row["base"])
        if "layout" in row:
            if got.returncode != 0 or got.stdout != row["layout"].encode(row.get("encoding", "utf-8")) or got.stderr:
                failures.append(f"{row['name']}: status {got.returncode}, layout {got.stdout!r}, stderr {got.stderr!r}; "
                                f"expected {row['layout']!r}")
        else:
            said = f"{path}, line {row['refused']}: ".encode()
            if got.returncode != 3 or got.stdout or not got.stderr.startswith(b"tarvelon-schema: " + said):
                failures.append(f"{row['name']}: status {got.returncode}, stdout {got.stdout!r}, stderr {got.stderr!r}; "
                                f"expected status 3 naming line {row['refused']}")
    # The command line itself: usage, an unreadable schema, the layout written to a full device.
    for arguments, status in [([], 1), (["--base=2", path], 1), (["--frobnicate", path], 1),
                              ([os.path.join(folder, "missing.csv")], 2), ([folder], 2)]:
        got = subprocess.run([program, *arguments], capture_output=True)
        if got.returncode != status or got.stdout or not got.stderr:
            failures.append(f"{arguments}: status {got.returncode} (expected {status}), stderr {got.stderr!r}")
    with open(os.path.join(folder, "schema1.csv"), "rb") as source:
        got = subprocess.run([program, "-"], stdin=source, capture_output=True)
    if got.returncode != 0 or got.stdout != rows[1]["layout"].encode():
        failures.append(f"a schema on standard input: status {got.returncode}, {got.stdout!r}")
    # A refusal names a column whose name holds a NUL byte, whole; "--" ends the options.
    nul = os.path.join(folder, "nul.csv")
    with open(nul, "wb") as f:
        f.write(b"column,start,length\na\x00b,0,4\nc,2,1\n")
    got = subprocess.run([program, "--", nul], capture_output=True)
    if got.returncode != 3 or b'inside the column "a\x00b" of line 2; no layout written\n' not in got.stderr:
        failures.append(f"a NUL in a refused schema's name: status {got.returncode}, {got.stderr!r}")
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            got = subprocess.run([program, "--help"], stdout=full)
        if got.returncode != 4:
            failures.append(f"--help written to /dev/full: status {got.returncode}")
        with open("/dev/full", "wb") as full:
            got = subprocess.run([program, os.path.join(folder, "schema1.csv")], stdout=full, stderr=subprocess.PIPE)
        if got.returncode != 4 or b"could not be written" not in got.stderr:
            failures.append(f"a layout written to /dev/full: status {got.returncode}, {got.stderr!r}")
    # csvkit's own schemas: 0-based with gaps, and 1-based without.
    if samples and os.path.isdir(samples):
        got = run(program, os.path.join(samples, "testfixed_schema.csv"), "auto")
        widths = [int(line.split()[0]) for line in got.stdout.decode().splitlines()]
        if widths != [18, 10, 1, 4, 5, 11, 1, 8, 19, 2]:
            failures.append(f"testfixed_schema.csv: {widths}")
        census = os.path.join(samples, "census2000_geo_schema.csv")
        with open(census) as f:
            lengths = [int(line.split(",")[2]) for line in f.read().splitlines()[1:]]
        got = run(program, census, "auto")
        if [int(line.split()[0]) for line in got.stdout.decode().splitlines()] != lengths:
            failures.append("census2000_geo_schema.csv: not the schema's lengths")
    for failure in failures:
        print(failure)
    print(f"{len(rows)} rows, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
