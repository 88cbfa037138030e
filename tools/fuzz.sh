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

# A harness's run, with the limits that make an input that hangs or grows without end a
# finding. On a busy machine an input can pass those limits without being one (the
# two-player harnesses' inputs wait on their links' threads in real time), so an input
# that met a limit is run again alone, with time to spare: only one that meets it again is
# a finding. A run that ended with no report at all was stopped from outside (the kernel's
# out-of-memory killer, say) and is run once more.
fuzz_once() { # name log
  local n=$1 log=$2 seeds=()
  [ -d "fuzz/corpus/$n" ] && seeds=("fuzz/corpus/$n")
  "$build/fuzz-$n" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$n-" "$build/corpus/$n" "${seeds[@]}" >"$log" 2>&1
}
# What the log of a failed run says: finding, limit or none.
failure_kind() { # log
  if grep -q -E '^==[0-9]+==ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|deadly signal|fuzz target exited|out-of-memory \(malloc\(' "$1"; then
    echo finding
  elif grep -q -E 'ERROR: libFuzzer: (timeout|out-of-memory)' "$1"; then
    echo limit
  else
    echo none
  fi
}
report() { # name exit log
  printf 'fuzz %-14s FAILED  (exit %s) see %s\n' "$1" "$2" "$3"
  # The report itself, so that it outlives the build folder.
  local first
  first=$(grep -m1 -n -E 'ERROR|runtime error|deadly signal' "$3" | cut -d: -f1)
  [ -z "$first" ] || sed -n "${first},+24p" "$3" | sed 's/^/    /'
  [ -n "$first" ] && sed -n "${first},+24p" "$3" | grep -q 'Test unit written' ||
    grep -m1 'Test unit written' "$3" | sed 's/^/    /'
}

run_one() { # name
  local n=$1 rc=0 log=$build/logs/$1.log
  fuzz_once "$n" "$log" || rc=$?
  if [ "$rc" != 0 ]; then
    local kind unit again=0
    kind=$(failure_kind "$log")
    case "$kind" in
      limit)
        unit=$(sed -n 's/.*Test unit written to //p' "$log" | head -n 1)
        if [ -n "$unit" ] && [ -f "$unit" ]; then
          "$build/fuzz-$n" -timeout=120 -rss_limit_mb=2048 "$unit" >"$log.again" 2>&1 || again=$?
          if [ "$again" = 0 ]; then
            printf 'fuzz %-14s busy    %s; alone the input passed (%s): not a finding\n' "$n" \
              "$(grep -m1 -o -E 'ERROR: libFuzzer: [a-z-]+( after [0-9]+ seconds)?' "$log")" "$unit"
            rc=0
          else
            { echo "---- the input alone:"; cat "$log.again"; } >>"$log"
          fi
        fi
        ;;
      none)
        printf 'fuzz %-14s stopped (exit %s) with no report; run again\n' "$n" "$rc"
        rc=0
        fuzz_once "$n" "$log" || rc=$?
        ;;
    esac
  fi
  local runs speed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$rc" = 0 ]; then
    printf 'fuzz %-14s ok      %8s inputs %6s/s\n' "$n" "${runs:-?}" "${speed:-?}"
  else
    report "$n" "$rc" "$log"
  fi
  return "$rc"
}
export -f run_one fuzz_once failure_kind report
export build seconds
failed=0
# Each harness's lines come out together, whatever runs beside it.
printf '%s\n' "${names[@]}" |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {} >"$build/logs/{}.out" 2>&1; rc=$?; cat "$build/logs/{}.out"; exit $rc' ||
  failed=1
if [ "$failed" != 0 ]; then
  echo "fuzz: a harness failed; rerun one input with: $build/fuzz-NAME $build/findings/NAME-crash-..." >&2
  exit 1
fi
