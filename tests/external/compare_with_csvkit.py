#!/usr/bin/env python3
"""Checks the tool against data and output that nobody here wrote: csvkit's fixed-width samples.

Usage: compare_with_csvkit.py PROGRAM SAMPLES WORKDIR MODE
  MODE expected: testfixed against csvkit's own expected CSV (testfixed_converted.csv)
  MODE in2csv:   testfixed and usgeo_excerpt.upl against what `in2csv -f fixed` makes of them

The two tools differ in form only: csvkit writes a header row, LF line ends and quotes only where
needed, and trims every kind of white space where this tool trims spaces. The comparison parses
both as CSV and allows for exactly that: the header is dropped, and each of our fields is compared
after trimming the other white space too. The filler fields that the layout gets for gaps between
csvkit's columns are not columns of csvkit's and are left out.
Exit status 77 means the samples or in2csv are not there (the test is skipped).
"""
import csv
import io
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from statuses import STATUS, message  # noqa: E402

SKIP = 77
SUCCESS = STATUS["statusSuccess"]
# The command that turns a csvkit schema (column,start,length) into a layout file.
SCHEMA_TO_LAYOUT = r"""awk -F, 'NR>1{if(NR==2 && $2==1)b=1; s=$2-b; if(s>e)print s-e; print $3; e=s+$3}'"""
WHITE_SPACE = " \t\n\r\v\f"

SAMPLES = {
    "testfixed": "testfixed_schema.csv",
    "usgeo_excerpt.upl": "census2000_geo_schema.csv",
}


def column_fields(schema_path):
    """Indexes of our fields that are csvkit's columns (the others are gap fillers)."""
    with open(schema_path, newline="") as f:
        rows = list(csv.reader(f))[1:]
    base = 1 if rows and int(rows[0][1]) == 1 else 0
    fields, end = [], 0
    for _, start, length in rows:
        start = int(start) - base
        if start > end:
            fields.append(False)
        fields.append(True)
        end = start + int(length)
    return [i for i, real in enumerate(fields) if real]


def convert(program, samples, workdir, name, schema):
    layout = os.path.join(workdir, name + ".layout")
    destination = os.path.join(workdir, name + ".csv")
    with open(layout, "wb") as out:
        subprocess.run(SCHEMA_TO_LAYOUT + " " + os.path.join(samples, schema), shell=True, stdout=out, check=True)
    launcher = os.environ.get("TARVELON_LAUNCHER", "").split()
    arguments, folder = [os.path.join(samples, name), layout, destination], None
    if os.environ.get("TARVELON_SHORT_NAMES"):
        # A program that knows 8.3 names only (MS-DOS) gets copies in the folder it runs in.
        folder = os.path.join(workdir, name.replace(".", "_") + "-dos")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(arguments[0], os.path.join(folder, "source.txt"))
        shutil.copy(layout, os.path.join(folder, "layout.txt"))
        arguments, destination = ["source.txt", "layout.txt", "dest.csv"], os.path.join(folder, "dest.csv")
    run = subprocess.run(launcher + [program] + arguments + ["0"], capture_output=True, cwd=folder)
    if run.returncode != SUCCESS or run.stdout.strip() != message(SUCCESS).encode():
        sys.exit(f"{name}: status {run.returncode}, output {run.stdout!r}, error {run.stderr!r}")
    with open(destination, "rb") as f:
        data = f.read()
    if b"\n" in data.replace(b"\r\n", b""):
        sys.exit(f"{name}: a line end other than CR LF in the destination")
    # Every field of ours is quoted; the CSV reader takes the quoting and the CR LF away.
    rows = list(csv.reader(io.StringIO(data.decode("latin-1"), newline="")))
    keep = column_fields(os.path.join(samples, schema))
    return [[row[i].strip(WHITE_SPACE) for i in keep] for row in rows]


def parse_csvkit(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return rows[1:]  # the header row


def compare(name, ours, theirs):
    if len(ours) != len(theirs):
        sys.exit(f"{name}: {len(ours)} records, csvkit has {len(theirs)}")
    for number, (mine, other) in enumerate(zip(ours, theirs), 1):
        if mine != other:
            sys.exit(f"{name}: record {number} differs:\n  ours   {mine}\n  csvkit {other}")
    print(f"{name}: {len(ours)} records, every field equal to csvkit's")


def main():
    program, samples, workdir, mode = sys.argv[1:5]
    if not os.path.isdir(samples):
        print(f"skipped: no samples in {samples}")
        return SKIP
    os.makedirs(workdir, exist_ok=True)
    if mode == "expected":
        with open(os.path.join(samples, "testfixed_converted.csv"), encoding="latin-1") as f:
            theirs = parse_csvkit(f.read())
        compare("testfixed", convert(program, samples, workdir, "testfixed", SAMPLES["testfixed"]), theirs)
        return 0
    in2csv = shutil.which("in2csv")
    if in2csv is None:
        print("skipped: in2csv (Debian package csvkit) is not installed")
        return SKIP
    for name, schema in SAMPLES.items():
        made = subprocess.run([in2csv, "-f", "fixed", "-s", os.path.join(samples, schema), os.path.join(samples, name)],
                              capture_output=True, check=True)
        compare(name + " (in2csv)", convert(program, samples, workdir, name, schema), parse_csvkit(made.stdout.decode("latin-1")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
