#!/usr/bin/env bash
# Every guard reached: the guard-shift build (tarvelon-guards, made by a build under
# AddressSanitizer) runs the rows that reach the last byte a buffer's slack allows, with the
# guard after that byte moved one byte toward the buffer's data (TARVELON_GUARD_SHIFT,
# platform/guard.h). Each row must pass as it is and fail, with AddressSanitizer's report, once
# its guard moved, on every one of a few runs: an access that passes the slack by one byte cannot
# then go unseen, whatever the threads' timing.
# Usage: tests/guard_shifts.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
program=$build/tarvelon-guards
runner=$build/tests/end_to_end_tests
if [[ ! -x $program || ! -x $runner ]]; then
  echo "$program or $runner is missing: build with -DTARVELON_SANITIZE=address,undefined"
  exit 1
fi
runs=3
# The guards of platform/guard.h and the rows of the end-to-end table (GuardCases) that reach
# them. The page rounding of a read block starts right after its slack, which the open zeroes.
guards=(readBlock writeBlockFront recordBuffer pageRounding)
declare -A rows=(
  [readBlock]=NewlineLookAtReadBlockEndReachesSlackEnd
  [writeBlockFront]=FirstRecordInPlaceBorrowsByteBeforeWriteBlock
  [recordBuffer]=QuotesRecordAtLimitReachesRecordSlackEnd
  [pageRounding]=FirstRecordInPlaceBorrowsByteBeforeWriteBlock
)
# The 64-byte copies of shared runs set the slack after a write block and a scratch buffer, and
# only a copied part that ends one byte before the block's end reaches it: no row does yet.
unreached=(writeBlockBack scratchBuffer)

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0
folder=$(mktemp -d "${TMPDIR:-/tmp}/guard-shifts.XXXXXX")
trap 'rm -rf "$folder"' EXIT
# Runs one row with the named guard moved (none: no guard moved); its log in $folder/log.
run_row() {
  TARVELON_GUARD_SHIFT=$1 "$runner" --program="$program" --variant=posix --temporary="$folder" \
    --gtest_filter="EndToEnd.$2" >"$folder/log" 2>&1
}
failures=0
for guard in "${guards[@]}"; do
  row=${rows[$guard]}
  for ((attempt = 1; attempt <= runs; ++attempt)); do
    if ! run_row none "$row"; then
      echo "FAIL: $row fails with every guard in place"; cat "$folder/log"; failures=$((failures + 1))
    fi
    if run_row "$guard" "$row"; then
      echo "FAIL: $row passes with $guard one byte nearer the data (run $attempt)"; failures=$((failures + 1))
    elif ! grep -q "AddressSanitizer" "$folder/log"; then
      echo "FAIL: $row fails with $guard moved, but not at the guard"; cat "$folder/log"; failures=$((failures + 1))
    fi
  done
  echo "$guard: $row fails on each of $runs runs with the guard one byte nearer, passes without"
done
echo "not reached by any row yet: ${unreached[*]}"
exit $((failures > 0))
