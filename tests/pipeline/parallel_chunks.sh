#!/usr/bin/env bash
# One big file on many cores, as the README shows it: the heading skipped once, the body cut into
# line-aligned chunks by GNU parallel, each chunk converted through the pipeline form that keeps
# the CSV and the message apart. The result must be exactly the bytes of one run.
# Usage: parallel_chunks.sh PROGRAM WORKDIR   (exit 77: GNU parallel is not installed)
set -euo pipefail
program=$1
work=$2
command -v parallel >/dev/null || { echo "skipped: GNU parallel (Debian package parallel) is not installed"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# CR LF lines of varied length (some shorter than the layout, some empty, quotes, an empty date),
# and a heading.
printf '8\n12\n10\n6 ; amount\n' > layout.txt
python3 - <<'PY'
import random
random.seed(7)
with open("big.txt", "wb") as f:
    f.write(b"HEADING LINE\r\n")
    for i in range(60000):
        kind = i % 7
        if kind == 0:
            f.write(b"\r\n")
        elif kind == 1:
            f.write(b"  /  /  %-12s\r\n" % str(i).encode())
        else:
            name = random.choice([b"Ada", b"  Grace \"G\"", b"Linus,T", b"x" * 11])
            f.write(b"%8d%-12s%10s%6d\r\n" % (i, name, b" " * random.randint(0, 9) + b"ok", random.randint(0, 99999)))
PY

"$program" big.txt layout.txt one-run.csv 1 > /dev/null
tail -n +2 big.txt | parallel --will-cite --pipe -k --block 200k \
  "'$program' /dev/stdin layout.txt /dev/fd/3 0 3>&1 >/dev/null" > chunks.csv
cmp one-run.csv chunks.csv
echo "ok: $(wc -l < chunks.csv) records, the chunked run gives the bytes of one run"
