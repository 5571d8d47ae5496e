#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, ASan and UBSan in
# build-fuzz/ and runs each for a bounded time:
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      (default: all, 60 s each)
#
# Seeds and dictionaries are generated afresh from the sources
# (fuzz/make_seeds.py); the corpus a run grows is kept outside the
# checkout, in $ORB_FUZZ_CORPUS (default ${TMPDIR:-/tmp}/orb-fuzz-corpus),
# one folder per target, and reused by the next run. Prints executions,
# speed and coverage per target; exits 1 when any target found a crash, a
# leak, a sanitizer report or a timeout (the input is kept under
# $ORB_FUZZ_CORPUS/artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS=(sql expression open_and_read blob_stream ppm_codec copy_text)
target=${1:-all}
seconds=${2:-60}
if [[ "$target" == all ]]; then
  targets=("${ALL_TARGETS[@]}")
else
  [[ " ${ALL_TARGETS[*]} " == *" $target "* ]] || { echo "fuzz.sh: unknown target '$target' (${ALL_TARGETS[*]})" >&2; exit 2; }
  targets=("$target")
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=${ORB_FUZZ_BUILD_DIR:-build-fuzz}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    "-DCMAKE_CXX_FLAGS_FUZZ=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_FUZZ=-O1 -gline-tables-only" \
    -DORB_FUZZ=ON -DORB_WERROR=ON -DORB_BUILD_TESTS=OFF -DORB_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${ORB_FUZZ_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

corpus_root=${ORB_FUZZ_CORPUS:-${TMPDIR:-/tmp}/orb-fuzz-corpus}
seeds=$(mktemp -d "${TMPDIR:-/tmp}/orb-fuzz-seeds.XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/orb-fuzz-logs.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
python3 fuzz/make_seeds.py "$seeds" "$build" >/dev/null
mkdir -p "$corpus_root/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
printf '%-14s %10s %8s %6s %6s  %s\n' target execs exec/s cov ft result
for t in "${targets[@]}"; do
  mkdir -p "$corpus_root/$t"
  dict=()
  [[ -f "$seeds/$t.dict" ]] && dict=(-dict="$seeds/$t.dict")
  log="$logs/$t.log"
  status=0
  "$build/fuzz/fuzz_$t" "$corpus_root/$t" "$seeds/$t" "${dict[@]}" -max_total_time="$seconds" \
    -timeout="${ORB_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$corpus_root/artifacts/$t-" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [[ $status -eq 0 ]]; then
    result=ok
  else
    failed=1
    result="FAILED (exit $status): $(grep -m1 -E 'ERROR: |runtime error|deadly signal|timeout|leak' "$log" || true)"
  fi
  printf '%-14s %10s %8s %6s %6s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$result"
  if [[ $status -ne 0 ]]; then
    echo "--- $t: log $log, input under $corpus_root/artifacts/; the report:"
    grep -A30 -m1 -E '==[0-9]+==ERROR|runtime error|deadly signal|ALARM' "$log" | head -40 || tail -30 "$log"
  fi
done
exit $failed
