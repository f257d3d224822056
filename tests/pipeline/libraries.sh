#!/usr/bin/env bash
# The program loads the C library alone: each further shared library (the C++ runtime, libm,
# libgcc_s) costs every run its loading and symbol binding, several times what converting a small
# file takes. A C++ library call that slips into the program shows here.
set -euo pipefail
program=$1
command -v readelf >/dev/null || { echo "skipped: readelf is not installed"; exit 77; }
needed=$(readelf -d "$program" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $NF); print $NF}' | sort | tr '\n' ' ')
echo "needed: $needed"
for library in $needed; do
  case $library in
    libc.so.*) ;;
    *) echo "$program needs $library: only the C library is expected" >&2; exit 1 ;;
  esac
done
