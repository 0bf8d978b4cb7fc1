#!/usr/bin/env bash
# Runs one fuzz target for a while: on its seeds and committed corpus, with the ZIP dictionary,
# writing what it finds new into WORK/TARGET/new and any failing input into
# WORK/TARGET/artifacts. A hang (10 s on one input) or more than 2 GB of memory is a failure,
# as is a crash. Prints one line: executions, coverage, corpus, and what was found.
# With FUZZ_KEEP_GOING=1 it keeps fuzzing after a failure (libFuzzer's fork mode), so that a
# campaign reports everything it finds.
# Usage: run_target.sh FUZZER TARGET SECONDS WORK
set -uo pipefail
fuzzer="$1" target="$2" seconds="$3" work="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$target" in
    archive) max_len=16384 ;;
    spanned) max_len=32768 ;;
    *) max_len=512 ;;
esac
mkdir -p "$work/$target/new" "$work/$target/artifacts"
log="$work/$target/fuzz.log"
inputs=("$work/$target/new")
for d in "$here/corpus/$target" "$here/seeds/$target"; do [ -d "$d" ] && inputs+=("$d"); done
keep_going=()
[ "${FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
"$fuzzer" "${keep_going[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len="$max_len" \
    -dict="$here/zip.dict" -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" "${inputs[@]}" >"$log" 2>&1
rc=$?
execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
# Fork mode prints its progress as "#RUNS: cov: ..." instead.
[ -n "$execs" ] || execs="$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$log" | tail -1)"
cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)"
found="$(ls "$work/$target/artifacts" 2>/dev/null | tr '\n' ' ')"
printf '%-10s %s runs in %s s; %s; found: %s\n' "$target" "${execs:-?}" "$seconds" "${cov:-no coverage line}" "${found:-nothing}"
if [ "$rc" -ne 0 ]; then
    grep -E '^(==[0-9]+==ERROR|fault:|SUMMARY|ALARM|.*timeout)' "$log" | head -5
    echo "$target: the fuzzer stopped with $rc; log: $log" >&2
fi
exit "$rc"
