#!/usr/bin/env bash
# Size limits (takes minutes; CI does not run it): a 5 GB source through a pipe converts with the
# exact record count and flat memory; a 1 GB line with no newline converts in little memory, and
# so does a 1 GB line under a field of the greatest width; 255
# fields of 300 width lines; a file past 4 GiB. Usage: tests/size_limits.sh [PROGRAM] [GIGABYTES]
# (TARVELON_LAUNCHER, such as wine, goes before the program).
set -eu
program="${TARVELON_LAUNCHER:-} ${1:-build/tarvelon}"
gigabytes=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peak() { awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$1"; }
failed=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }

printf '8\n20\n15\n30\n20\n2\n5\n12\n8\n8\n10\n20\n12\n10\n1\n6\n24\n6\n' > "$work/layout"
# 1 and 2 feed a pipe as /dev/stdin and measure the program's own memory: native programs only.
if [[ -z ${TARVELON_LAUNCHER:-} ]]; then
# 1. A large source through a pipe: 218-byte lines (217 + LF), 18 fields.
line=$(printf '%8s%-20s%-15s%-30s%-20s%2s%5s%12s%8s%8s%-10s%-20s%12s%10s%1s%6s%-24s%6s' \
  42 Lovelace Ada "12 Main St" London UK 12345 555-0100 "  /  /  " 12/10/15 Math Countess 1024.50 3.14 A XYZ12 "a note, with a comma" 000001)
lines=$((gigabytes * 1000000000 / 218))
mkfifo "$work/records"
(wc -l < "$work/records" > "$work/count") &
yes "$line" | head -n "$lines" | /usr/bin/time -v $program /dev/stdin "$work/layout" "$work/records" 0 \
  >"$work/out" 2>"$work/time"
wait
echo "pipe: $lines lines of 218 bytes, peak $(peak "$work/time") KB, $(grep -o 'Elapsed.*' "$work/time")"
check "status 0 through the pipe" 'grep -q "Exit status: 0" "$work/time"' 
check "every record written ($(cat "$work/count") of $lines)" '[[ $(cat "$work/count") == "$lines" ]]'
check "flat memory through the pipe (under 4 MiB)" '(( $(peak "$work/time") < 4096 ))'

# 2. A 1 GB line with no newline: memory stays bounded by how far the layout reaches.
head -c 1000000000 /dev/zero | tr '\0' x | /usr/bin/time -v $program /dev/stdin "$work/layout" "$work/long.csv" 0 \
  >"$work/out" 2>"$work/time"
echo "1 GB line: peak $(peak "$work/time") KB"
check "status 0 for the 1 GB line" 'grep -q "Exit status: 0" "$work/time"' 
check "1 GB line gives one record" '[[ $(wc -l < "$work/long.csv") == 1 ]]'
check "1 GB line in under 8 MiB" '(( $(peak "$work/time") < 8192 ))'
fi

# 3. The widest field over a 1 GB line of spaces with one letter in it, through a pipe: memory does
# not follow the width either. The Windows program reads the pipe by name (Wine gives it no
# /dev/stdin) and its private bytes are measured by peak-memory.exe, built with it.
printf '2147483647\n' > "$work/widest"
mkfifo "$work/widest.txt"
{ head -c 500000000 /dev/zero | tr '\0' ' '; printf Q; head -c 500000000 /dev/zero | tr '\0' ' '; } > "$work/widest.txt" &
if [[ -n ${TARVELON_LAUNCHER:-} ]]; then
  $TARVELON_LAUNCHER "$(dirname "${1:-build-win32/tarvelon.exe}")/peak-memory.exe" ${1:-build-win32/tarvelon.exe} \
    "$work/widest.txt" "$work/widest" "$work/widest.csv" 0 >"$work/out" 2>"$work/time" || true
  widest=$(sed -n 's/.*peak-private-kb \([0-9]*\).*/\1/p' "$work/time")
  widestStatus=$(sed -n 's/.*status \([0-9]*\) peak.*/\1/p' "$work/time")
else
  /usr/bin/time -v $program "$work/widest.txt" "$work/widest" "$work/widest.csv" 0 >"$work/out" 2>"$work/time" || true
  widest=$(peak "$work/time")
  widestStatus=$(sed -n 's/.*Exit status: //p' "$work/time")
fi
wait
echo "widest field over a 1 GB line: peak ${widest:-?} KB"
check "status 0 for the widest field" '[[ $widestStatus == 0 ]]'
check "the widest field holds the letter" '[[ $(cat "$work/widest.csv") == $(printf "\"Q\"\r") ]]'
check "widest field in under 8 MiB" '(( ${widest:-99999} < 8192 ))'

# 4. 300 width lines: only the first 255 are used.
yes 1 | head -n 300 > "$work/layout300"
head -c 300 /dev/zero | tr '\0' y > "$work/wide.txt"
$program "$work/wide.txt" "$work/layout300" "$work/wide.csv" 0 >/dev/null
check "255 fields of 300 width lines" '[[ $(tr -cd , < "$work/wide.csv" | wc -c) == 254 ]]'
# 5. A file past 4 GiB: a sparse run of NULs (one long line of data), then one more line.
truncate -s 4600M "$work/big.txt"
printf '\nabc\n' >> "$work/big.txt"
$program "$work/big.txt" "$work/layout" "$work/big.csv" 0 >/dev/null
check "a 4.6 GB file gives both records" '[[ $(wc -l < "$work/big.csv") == 2 && $(tail -n 1 "$work/big.csv" | cut -c1-6) == "\"abc\"," ]]'
exit $failed
