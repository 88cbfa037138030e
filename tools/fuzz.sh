#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/, with clang) and runs each over its seed corpus.
#   bash tools/fuzz.sh [-t SECONDS] [-b BUILD_DIR] [-n | -r] [-s SEEDS] [-T LIMIT] [-m MB] [NAME...]
# SECONDS per harness (default 3); NAMEs: some harnesses only (default: all); -n: build only,
# run nothing (the test command builds them while other tests run); -r: run only, the
# programs BUILD_DIR/fuzz-NAME being there (tools/fuzz-check.sh's stand-ins). New inputs
# go to BUILD_DIR/corpus/NAME, findings to BUILD_DIR/findings/; the seeds in SEEDS/NAME
# (default fuzz/corpus/NAME) are only read. LIMIT: seconds an input may take (default 20);
# MB: the memory limit (default 2048). Exits non-zero when a harness finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=3
build=build-fuzz
build_it=yes
run=yes
seeds_dir=fuzz/corpus
limit=20
rss=2048
while getopts "t:b:nrs:T:m:" o; do
  case "$o" in
    t) seconds=$OPTARG ;; b) build=$OPTARG ;; n) run= ;; r) build_it= ;; s) seeds_dir=$OPTARG ;;
    T) limit=$OPTARG ;; m) rss=$OPTARG ;; *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ -n "$build_it" ]; then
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
fi
[ -n "$run" ] || exit 0

names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <(TOLVEX_FUZZ_LIST=1 "$build/tolvex-fuzz")
rm -rf "$build/runs" "$build/logs"
mkdir -p "$build/findings" "$build/logs" "$build/tmp" "$build/runs"
# The file harnesses' scratch folders: a harness that stops on a finding leaves its own.
TMPDIR=$(cd "$build/tmp" && pwd)
export TMPDIR
mkdir -p "${names[@]/#/$build/corpus/}" "${names[@]/#/$build/runs/}"
for n in "${names[@]}"; do
  [ -z "$build_it" ] || ln -sf tolvex-fuzz "$build/fuzz-$n"
  [ -d "$seeds_dir/$n" ] || echo "fuzz: $n has no seed corpus in $seeds_dir/$n" >&2
done

# A harness's run, with the limits that make an input that hangs or grows without end a
# finding. The run writes its new inputs to a folder of its own and reads the corpus as it
# was before, so that with its seed the same run can be made again. libFuzzer's alarm looks
# at the input's time every limit/2+1 seconds (11 s for 20 s), so that an input of 20 to
# 31 s may end unseen, as may one whose alarm another of the harness's threads took
# (libFuzzer looks only on its own): every input of the limit or more is also noted when it
# ends (the slowest one's seconds in the final stats).
fuzz_once() { # name log out-dir libFuzzer-flags...
  local n=$1 log=$2 out=$3 seeds=()
  shift 3
  [ -d "$seeds_dir/$n" ] && seeds=("$seeds_dir/$n")
  [ -d "$out" ] || mkdir -p "$out"
  bounded "$log" "$build/fuzz-$n" -timeout="$limit" -report_slow_units="$limit" -rss_limit_mb="$rss" \
    -print_final_stats=1 "$@" "$out" "$build/corpus/$n" "${seeds[@]}"
}
# A program run with a bound on the whole: the sanitizers' reports have hung here while
# stopping the program's threads. KILL, as libFuzzer takes TERM for a run that passed.
bounded() { # log command...
  local log=$1 wall=$((seconds + 3 * limit + 60)) t0=$SECONDS rc=0
  shift
  # (braces: no "Killed" notice from bash for a kill the log tells of)
  { timeout -s KILL "$wall" "$@" >"$log" 2>&1; } 2>/dev/null || rc=$?
  if [ "$rc" = 137 ] && [ $((SECONDS - t0)) -ge "$wall" ]; then
    echo "fuzz: ERROR: still running after $wall s, killed" >>"$log"
  fi
  return "$rc"
}
# What a failed run's log says. Every sanitizer or libFuzzer report is a finding, but for
# two limits that a busy machine can meet without one: an input's time (timeout) and the
# memory of the whole run (growth: libFuzzer blames the input it was running, which alone
# may well pass). A run that ended by a signal with no report at all was stopped from
# outside (the kernel's out-of-memory killer, say): stopped.
failure_kind() { # log exit
  local reports
  reports=$(grep -E '^==[0-9]+== ?ERROR: |: runtime error: |^fuzz: ERROR: ' "$1" || true)
  if [ -z "$reports" ]; then
    if [ "$2" -gt 128 ]; then echo stopped; else echo finding; fi
    return
  fi
  local line kind=growth
  while IFS= read -r line; do
    case "$line" in
      *"ERROR: libFuzzer: timeout after"*) kind=timeout ;;
      *"ERROR: libFuzzer: out-of-memory (used:"*) ;;
      *) echo finding && return ;;
    esac
  done <<<"$reports"
  echo "$kind"
}
# A run's final stats as st_NAME (number_of_executed_units, average_exec_per_sec,
# slowest_unit_time_sec, peak_rss_mb); none when the run did not end through libFuzzer.
read_stats() { # log
  st_number_of_executed_units= st_average_exec_per_sec= st_slowest_unit_time_sec= st_peak_rss_mb=
  eval "$(sed -n 's/^stat::\(number_of_executed_units\|average_exec_per_sec\|slowest_unit_time_sec\|peak_rss_mb\): *\([0-9]*\)$/st_\1=\2/p' "$1")"
}
report() { # name exit log
  printf 'fuzz %-14s FAILED  (exit %s) see %s\n' "$1" "$2" "$3"
  # The report itself, so that it outlives the build folder (a timeout's stack comes
  # before its ERROR line): 30 lines from its start and where the input was written, or
  # else the log's last 5 lines. Every line ends: a log that a kill cut short ends
  # mid-line, and the next harness's first line would run on from it.
  awk '!first && /^ALARM: working|ERROR|runtime error/ { first = NR }
       first && NR < first + 30 { print "    " $0; if (/Test unit written/) unit = 1; next }
       first && !unit && /Test unit written/ { print "    " $0; unit = 1 }
       { last[NR % 5] = $0 }
       END { if (!first) for (i = NR - 4; i <= NR; i++) if (i > 0) print "    " last[i % 5] }' "$3"
}
ok_line() { # name log
  read_stats "$2"
  printf 'fuzz %-14s ok      %8s inputs %6s/s\n' "$1" "$st_number_of_executed_units" "$st_average_exec_per_sec"
}
keep_inputs() { # name
  local new=("$build/runs/$1"/*)
  [ ! -e "${new[0]}" ] || mv -f -t "$build/corpus/$1" "${new[@]}"
}

# First every harness in parallel: what passes or is a finding is told at once; a run that
# met a limit or was stopped waits for the machine to be free.
run_one() { # name
  local n=$1 rc=0 log=$build/logs/$1.log kind
  fuzz_once "$n" "$log" "$build/runs/$n" -max_total_time="$seconds" -artifact_prefix="$build/findings/$n-" ||
    rc=$?
  read_stats "$log"
  if [ "$rc" != 0 ]; then
    kind=$(failure_kind "$log" "$rc")
  elif [ -z "$st_number_of_executed_units" ]; then
    # The harness left the process (exit or _exit) past libFuzzer's hooks: nothing after
    # that input was fuzzed.
    echo "fuzz: ERROR: the run ended with status 0 but without libFuzzer's final stats" >>"$log"
    kind=finding
  elif [ "${st_slowest_unit_time_sec:-0}" -ge "$limit" ]; then
    kind=timeout # between two of the alarm's looks
  elif [ "${st_peak_rss_mb:-0}" -gt "$rss" ]; then
    kind=growth # past the limit before libFuzzer, which looks once a second, saw it
  else
    ok_line "$n" "$log"
    keep_inputs "$n"
    return 0
  fi
  if [ "$kind" = finding ]; then
    report "$n" "$rc" "$log"
    keep_inputs "$n"
    return 1
  fi
  echo "$kind $rc" >"$build/logs/$n.again"
}

# Then, one harness at a time with nothing beside it, each run that met a limit or was
# stopped is made again as the same run: its seed, the same corpus and as many inputs (a
# stopped run, whose count is lost, for as long and at least as many inputs as it was seen
# to reach), with the same limits. Neither a timed-out input alone nor a fresh run says
# anything of an input slow for the inputs before it, of memory grown over many inputs, or
# of a kill met on a mutated input. Only a run that passes so shows that the busy machine
# met the limit (on a busy two-core machine the two-player harnesses' inputs, which wait on
# their links' threads in real time, have taken 10 s where they take 65 ms), or that the
# run was stopped from outside; the step fails on any other outcome, a finding lost on the
# way included.
again_one() { # name
  local n=$1 log=$build/logs/$1.log again=$build/logs/$1.again.log kind rc arc=0 what seed runs reached
  read -r kind rc <"$build/logs/$n.again"
  read_stats "$log"
  seed=$(sed -n '/^INFO: Seed: /{s///p;q}' "$log")
  runs=$st_number_of_executed_units
  case "$kind" in
    timeout)
      what=$(grep -m1 -o -E 'ERROR: libFuzzer: timeout after [0-9]+ seconds' "$log") ||
        what="an input took ${st_slowest_unit_time_sec} s, unseen by the alarm"
      ;;
    growth)
      what=$(grep -m1 -o -E 'ERROR: libFuzzer: out-of-memory \(used: [0-9]+Mb; limit: [0-9]+Mb\)' "$log") ||
        what="the run ended at $st_peak_rss_mb Mb, past the limit of $rss Mb"
      ;;
    stopped)
      what="stopped (exit $rc) with no report"
      reached=$(awk -F'\t' '/^#[0-9]+\t/ { n = substr($1, 2) } END { print n + 0 }' "$log")
      ;;
  esac
  what=${what#ERROR: libFuzzer: }
  local flags=(-artifact_prefix="$build/findings/$n-again-") same peak ran slowest
  [ -z "$seed" ] || flags+=(-seed="$seed")
  if [ -n "$runs" ]; then
    flags+=(-runs="$runs") same="seed ${seed:-new}, $runs inputs"
  else
    flags+=(-max_total_time="$seconds") same="seed ${seed:-new}, $seconds s"
  fi
  fuzz_once "$n" "$again" "$build/runs/$n-again" "${flags[@]}" || arc=$?
  rm -rf "$build/runs/$n-again"
  keep_inputs "$n"
  read_stats "$again"
  peak=$st_peak_rss_mb ran=$st_number_of_executed_units slowest=$st_slowest_unit_time_sec
  if [ "$arc" = 0 ] && [ -n "$ran" ] && [ "$ran" -ge "${runs:-${reached:-0}}" ] && [ "${peak:-0}" -le "$rss" ] &&
    [ "${slowest:-0}" -lt "$limit" ] && { [ -n "$seed" ] || [ "$kind" = stopped ]; }; then
    printf 'fuzz %-14s busy    %s; the same run alone (%s) passed: %s inputs, %s Mb\n' "$n" "$what" "$same" \
      "$ran" "$peak"
    # (a stopped run has no stats of its own)
    if [ -n "$runs" ]; then ok_line "$n" "$log"; else ok_line "$n" "$again"; fi
    return 0
  fi
  printf 'fuzz %-14s %s; the same run alone (%s) did not pass: exit %s, %s inputs, %s Mb\n' "$n" "$what" \
    "$same" "$arc" "${ran:-?}" "${peak:-?}"
  report "$n" "$arc" "$again"
  return 1
}
export -f run_one again_one fuzz_once bounded failure_kind read_stats report ok_line keep_inputs
export build seconds seeds_dir limit rss
failed=0
# Each harness's lines come out together, whatever runs beside it.
printf '%s\n' "${names[@]}" |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {} >"$build/logs/{}.out" 2>&1; rc=$?; cat "$build/logs/{}.out"; exit $rc' ||
  failed=1
for n in "${names[@]}"; do
  [ -f "$build/logs/$n.again" ] || continue
  again_one "$n" || failed=1
done
if [ "$failed" != 0 ]; then
  echo "fuzz: a harness failed; rerun one input with: $build/fuzz-NAME $build/findings/NAME-crash-..." >&2
  exit 1
fi
