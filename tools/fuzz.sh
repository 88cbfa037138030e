#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/, with clang) and runs each over its seed corpus.
#   bash tools/fuzz.sh [-t SECONDS] [-b BUILD_DIR] [-n] [NAME...]
# SECONDS per harness (default 3); NAMEs: some harnesses only (default: all); -n: build only,
# run nothing (the test command builds them while other tests run). New inputs
# go to BUILD_DIR/corpus/NAME, findings to BUILD_DIR/findings/; the committed seeds in
# fuzz/corpus/NAME are only read. Exits non-zero when a harness finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=3
build=build-fuzz
run=yes
while getopts "t:b:n" o; do
  case "$o" in t) seconds=$OPTARG ;; b) build=$OPTARG ;; n) run= ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))

cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang is not installed (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
generator=()
[ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S fuzz -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
[ -n "$run" ] || exit 0

names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <(TOLVEX_FUZZ_LIST=1 "$build/tolvex-fuzz")
mkdir -p "$build/findings" "$build/logs" "$build/tmp"
# The file harnesses' scratch folders: a harness that stops on a finding leaves its own.
TMPDIR=$(cd "$build/tmp" && pwd)
export TMPDIR
for n in "${names[@]}"; do
  ln -sf tolvex-fuzz "$build/fuzz-$n"
  mkdir -p "$build/corpus/$n"
  [ -d "fuzz/corpus/$n" ] || echo "fuzz: $n has no seed corpus in fuzz/corpus/$n" >&2
done

run_one() { # name
  local n=$1 seeds=() rc=0
  [ -d "fuzz/corpus/$n" ] && seeds=("fuzz/corpus/$n")
  # -timeout: an input that hangs is a finding; -rss_limit_mb: so is runaway growth.
  "$build/fuzz-$n" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$n-" "$build/corpus/$n" "${seeds[@]}" >"$build/logs/$n.log" 2>&1 || rc=$?
  local runs speed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$n.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/logs/$n.log")
  if [ "$rc" = 0 ]; then
    printf 'fuzz %-14s ok      %8s inputs %6s/s\n' "$n" "${runs:-?}" "${speed:-?}"
  else
    printf 'fuzz %-14s FAILED  (exit %s) see %s\n' "$n" "$rc" "$build/logs/$n.log"
    grep -m3 -E 'ERROR|runtime error|SUMMARY|Test unit written' "$build/logs/$n.log" | sed 's/^/    /'
  fi
  return "$rc"
}
export -f run_one
export build seconds
failed=0
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}' || failed=1
if [ "$failed" != 0 ]; then
  echo "fuzz: a harness failed; rerun one input with: $build/fuzz-NAME $build/findings/NAME-crash-..." >&2
  exit 1
fi
