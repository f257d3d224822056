#!/usr/bin/env python3
"""Writes the data of the chunked-run tests: a heading, then CR LF lines of varied length (some
shorter than the layout, some empty, quotes, commas, an empty date) for the layout
8 12 10 6 11000. Marks put a record past the limit (overlong@N: line N's last field of 11,000
bytes) or a Ctrl-Z in the middle of a line (ctrlz@N).
Usage: chunk_data.py FILE LINES [overlong@N] [ctrlz@N]"""
import random
import sys

name, lines = sys.argv[1], int(sys.argv[2])
marks = {mark: int(line) for mark, line in (argument.split("@") for argument in sys.argv[3:])}
random.seed(lines)
with open(name, "wb") as f:
    f.write(b"HEADING LINE\r\n")
    for i in range(lines):
        if i == marks.get("overlong"):
            f.write(b"%8d%-12s%10s%6d%s\r\n" % (i, b"long", b"", 1, b"n" * 11000))
        elif i == marks.get("ctrlz"):
            f.write(b"%8d%-4s\x1a%-7s%10s\r\n" % (i, b"half", b"gone", b"x"))
        elif i % 7 == 0:
            f.write(b"\r\n")
        elif i % 7 == 1:
            f.write(b"  /  /  %-12s\r\n" % str(i).encode())
        else:
            text = random.choice([b"Ada", b"  Grace \"G\"", b"Linus,T", b"x" * 11])
            f.write(b"%8d%-12s%10s%6d\r\n" % (i, text, b" " * random.randint(0, 9) + b"ok", random.randint(0, 99999)))
