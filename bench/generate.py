#!/usr/bin/env python3
"""Writes deterministic, realistic fixed-width data for the benchmark: a payroll export of 18
fields in 219-byte CR LF lines, with a heading line. Text fields are padded with spaces (some
with leading blanks), numbers right-aligned, some dates empty ("  /  /  "), and some fields hold
commas or double quotes.

Usage: generate.py SIZE_MB DATA LAYOUT [SCHEMA]
       generate.py --shape NAME SIZE_MB DATA LAYOUT
  SCHEMA, when given, receives the same layout as a csvkit schema (column,start,length).
  --shape makes data of one of the shapes that show the fixed costs per field and per line (no
  heading line): narrow (255 fields of 2 bytes), tiny (8-byte lines of 2 fields), wide (4 fields
  of 100 bytes), quoted (10 fields of 20 bytes, each opening with a quote), long (10,000-byte
  lines, the layout reaching 300 bytes)."""
import random
import sys

FIELDS = [  # name, width, kind
    ("id", 8, "number"), ("last_name", 20, "text"), ("first_name", 15, "text"),
    ("address", 30, "address"), ("city", 20, "city"), ("state", 2, "code"), ("zip", 5, "digits"),
    ("phone", 12, "phone"), ("birth_date", 8, "date"), ("hire_date", 8, "date"),
    ("department", 10, "text"), ("title", 20, "title"), ("salary", 12, "money"),
    ("bonus", 10, "money"), ("status", 1, "flag"), ("grade", 6, "code"), ("note", 24, "note"),
    ("branch", 6, "digits"),
]
WORDS = ("Smith Johnson Garcia Miller Davis Rodriguez Martinez Hernandez Lopez Wilson Anderson Thomas "
         "Taylor Moore Jackson Martin Lee Perez Thompson White Harris Sanchez Clark Ramirez Lewis "
         "Robinson Walker Young Allen King Wright Scott Torres Nguyen Hill Flores Green Adams").split()
STREETS = "Main Oak Pine Maple Cedar Elm Washington Lake Hill Park".split()
TITLES = ["Clerk", "Senior Analyst", "Manager", 'The "Boss"', "Engineer II", "Teller", "Auditor"]
NOTES = ["", "", "", "paid, pending review", 'said "ok"', "transfer", "part time, 3 days", "on leave"]


def value(rng, kind, width, row):
    if kind == "number":
        return str(row).rjust(width)
    if kind == "text":
        return rng.choice(WORDS)[:width].ljust(width)
    if kind == "address":
        return f"{rng.randint(1, 9999)} {rng.choice(STREETS)} St, Apt {rng.randint(1, 99)}"[:width].ljust(width)
    if kind == "city":
        city = rng.choice(WORDS) + "ville"
        return ((" " * rng.randint(1, 3) if rng.random() < 0.2 else "") + city)[:width].ljust(width)
    if kind == "code":
        return "".join(rng.choice("ABCDEFGHJKLMNPRSTUVWXYZ") for _ in range(width))
    if kind == "digits":
        return "".join(rng.choice("0123456789") for _ in range(width))
    if kind == "phone":
        return f"{rng.randint(200, 999)}-{rng.randint(200, 999)}-{rng.randint(0, 9999):04d}"
    if kind == "date":
        if rng.random() < 0.15:
            return "  /  /  "
        return f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/{rng.randint(0, 99):02d}"
    if kind == "title":
        return rng.choice(TITLES).ljust(width)
    if kind == "money":
        return f"{rng.randint(0, 9999999) / 100:.2f}".rjust(width)
    if kind == "flag":
        return rng.choice("AIT")
    if kind == "note":
        return rng.choice(NOTES).ljust(width)
    raise ValueError(kind)


SHAPES = {  # name: (widths, line maker from a random generator)
    "narrow": ([2] * 255, lambda rng: "".join(rng.choice(("ab", "c ", " d", "  ", "12")) for _ in range(255))),
    "tiny": ([3, 3], lambda rng: rng.choice(("ab ", " cd", "xyz", "1  ")) + rng.choice(("ab ", " cd", "xyz", "   "))),
    "wide": ([100] * 4, lambda rng: "".join(("word " * rng.randint(1, 19))[:100].ljust(100) for _ in range(4))),
    "quoted": ([20] * 10, lambda rng: "".join(('"' + rng.choice(WORDS) + '" ' + rng.choice(WORDS))[:20].ljust(20)
                                              for _ in range(10))),
    "long": ([30] * 10, lambda rng: "".join(rng.choice(WORDS)[:10].ljust(10) for _ in range(1000))),
}


def shape(name, size_mb, data_path, layout_path):
    widths, make = SHAPES[name]
    rng = random.Random(20261223)
    pool = [make(rng) + "\r\n" for _ in range(997)]
    with open(layout_path, "w", newline="") as layout:
        layout.write("".join(f"{width}\r\n" for width in widths))
    total = int(size_mb * 1_000_000)
    with open(data_path, "w", newline="", encoding="ascii") as out:
        written, i, chunk = 0, 0, []
        while written < total:
            line = pool[i % len(pool)]
            chunk.append(line)
            written += len(line)
            i += 1
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


def main():
    if sys.argv[1] == "--shape":
        shape(sys.argv[2], float(sys.argv[3]), sys.argv[4], sys.argv[5])
        return
    size_mb, data_path, layout_path = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    rng = random.Random(20261223)
    line_length = sum(width for _, width, _ in FIELDS) + 2
    lines = max(1, int(size_mb * 1_000_000) // line_length)
    with open(layout_path, "w", newline="") as layout:
        for name, width, _ in FIELDS:
            layout.write(f"{width} {name}\r\n")
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as schema:
            schema.write("column,start,length\n")
            start = 0
            for name, width, _ in FIELDS:
                schema.write(f"{name},{start},{width}\n")
                start += width
    heading = "".join(name[:width].upper().ljust(width) for name, width, _ in FIELDS)
    # A pool of distinct rows, cycled with fresh ids: realistic variety at a fraction of the cost.
    pool = ["".join(value(rng, kind, width, 0) for _, width, kind in FIELDS[1:]) for _ in range(5000)]
    with open(data_path, "w", newline="", encoding="ascii") as out:
        out.write(heading + "\r\n")
        chunk = []
        for row in range(1, lines):
            chunk.append(str(row).rjust(8) + pool[row % len(pool)] + "\r\n")
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


if __name__ == "__main__":
    main()
