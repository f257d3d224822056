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
if [[ ! -x $program || ! -x $build/tests/end_to_end_tests || ! -x $build/tests/fault_tests ]]; then
  echo "$program or the test runners are missing: build with -DTARVELON_SANITIZE=address,undefined"
  exit 1
fi
runs=3
# The guards of platform/guard.h and the rows that reach them (the end-to-end table's GuardCases,
# and the fault rows for runs shared out). The page rounding of a read block starts right after
# its slack, which the open zeroes.
guards=(readBlock writeBlockFront writeBlockBack recordBuffer scratchBuffer pageRounding)
declare -A rows=(
  [readBlock]=EndToEnd.NewlineLookAtReadBlockEndReachesSlackEnd
  [writeBlockFront]=EndToEnd.FirstRecordInPlaceBorrowsByteBeforeWriteBlock
  [writeBlockBack]=Faults.SharedRunCopiedToByteBeforeWriteBlockEnd
  [recordBuffer]=EndToEnd.QuotesRecordAtLimitReachesRecordSlackEnd
  [scratchBuffer]=Faults.SharedRunCopyReadsScratchBufferSlackEnd
  [pageRounding]=EndToEnd.FirstRecordInPlaceBorrowsByteBeforeWriteBlock
)
# Every guard that platform/guard.h names has its row here.
declared=$(sed -n '/^enum class Guard/,/^};/s/^ *\([A-Za-z]*\),.*/\1/p' "$(dirname "$0")/../platform/guard.h")
if [[ $declared != "$(printf '%s\n' "${guards[@]}")" ]]; then
  echo "FAIL: the guards of platform/guard.h ($(echo $declared)) are not the guards here (${guards[*]})"
  exit 1
fi

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0
folder=$(mktemp -d "${TMPDIR:-/tmp}/guard-shifts.XXXXXX")
trap 'rm -rf "$folder"' EXIT
# Runs one row (Suite.Name) with the named guard moved (none: no guard moved); its log in
# $folder/log.
run_row() {
  local runner=$build/tests/end_to_end_tests
  [[ $2 == Faults.* ]] && runner=$build/tests/fault_tests
  TARVELON_GUARD_SHIFT=$1 "$runner" --program="$program" --variant=posix --temporary="$folder" \
    --gtest_filter="$2" >"$folder/log" 2>&1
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
exit $((failures > 0))
