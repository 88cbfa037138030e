#!/usr/bin/env bash
# Checks what the fuzz step (tools/fuzz.sh) makes of each kind of finding and of a busy
# machine, on a stand-in harness (fuzz/check/Planted.cpp) with one planted kind behind its
# seed per name. The test command runs it before the fuzz step.
#   bash tools/fuzz-check.sh [--full] [FUZZ_SH]
# By default with small limits (an input 1 s, memory 128 MB; about 22 s); --full with the
# step's own (20 s, 2048 MB; a few minutes). FUZZ_SH: another fuzz.sh to check.
set -euo pipefail
cd "$(dirname "$0")/.."
full=
[ "${1:-}" != --full ] || { full=yes; shift; }
fuzz_sh=${1:-tools/fuzz.sh}

cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$cxx" ] || { echo "fuzz-check: clang is not installed (Debian: clang-14 libclang-rt-14-dev)" >&2; exit 1; }
compile=("$cxx")
command -v ccache >/dev/null && compile=(ccache "$cxx")
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-check-XXXXXX")
trap '[ -n "${FUZZ_CHECK_KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/b" "$work/seeds" "$work/markers"
# Compiled apart from the link, so that the compiler cache keeps it.
"${compile[@]}" -std=c++17 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -w -c fuzz/check/Planted.cpp -o "$work/planted.o"
"$cxx" -fsanitize=fuzzer,address,undefined "$work/planted.o" -o "$work/b/tolvex-plant"

# kind, verdict, what the harness's lines must say
cases=(
  "ok        pass -"
  "heap      fail AddressSanitizer: heap-buffer-overflow"
  "abort     fail deadly signal"
  "ubsan     fail runtime error: signed integer overflow"
  "loop      fail timeout after"
  "malloc    fail out-of-memory (malloc("
  "const     fail overwrites its const input"
  "const-once fail overwrites its const input"
  "kill      fail with no report"
  "kill-mutated fail with no report"
  "exit0     fail without libFuzzer's final stats"
  "leak      fail LeakSanitizer: detected memory leaks"
  "slow      fail timeout after"
  "slow-third fail timeout after"
  "slow-unseen fail unseen by the alarm"
  "grow      fail out-of-memory (used:"
  "busy      pass busy    timeout after"
  "busy-grow pass busy    out-of-memory (used:"
)
names=("${cases[@]%% *}")
mkdir "${names[@]/#/$work/seeds/}" "$work/lines"
for kind in "${names[@]}"; do
  ln -s tolvex-plant "$work/b/fuzz-$kind"
  printf PLANT >"$work/seeds/$kind/plant"
done
# The busy kinds meet a limit in their first run only, as on a busy machine.
# const-once's finding is one that a second run would not meet; kill-mutated's first run
# picks the input it dies on.
touch "$work/markers/busy" "$work/markers/busy-grow" "$work/markers/const-once" "$work/markers/kill-mutated"

if [ -n "$full" ]; then
  # 10 s a harness: the growing run keeps 512 MB per input, and the limit is four of them.
  limits=(-t 10)
  export TOLVEX_PLANT_SECONDS=40 TOLVEX_PLANT_UNSEEN_MS=25000 TOLVEX_PLANT_MB=512 TOLVEX_PLANT_MALLOC_MB=3072
else
  limits=(-t 1 -T 1 -m 128)
  # An input the alarm does not see is noted as it ends in whole seconds: 1.2 s is one.
  export TOLVEX_PLANT_SECONDS=3 TOLVEX_PLANT_UNSEEN_MS=1200 TOLVEX_PLANT_MB=24 TOLVEX_PLANT_MALLOC_MB=160
  # Reports without their stacks' lines: a second each to make, and what is checked is the
  # step's verdict.
  export ASAN_OPTIONS=symbolize=0
fi
export TOLVEX_PLANT_MARKERS=$work/markers
bash "$fuzz_sh" -r -b "$work/b" -s "$work/seeds" "${limits[@]}" "${names[@]}" >"$work/out" 2>&1 || true

# Each harness's lines: its "fuzz NAME" lines and the report under them.
awk -v dir="$work/lines" '/^fuzz [^ ]+ / { cur = $2 } /^fuzz: / { cur = "" } cur != "" { print > (dir "/" cur) }' \
  "$work/out"
wrong=0
# A line of the step that runs on from the one before it (a report cut short mid-line)
# hides the next harness's verdict.
runon=$(IFS='|'; grep -E "^.+fuzz (${names[*]}) " "$work/out") || true
if [ -n "$runon" ]; then
  printf 'fuzz-check WRONG: a line of the step runs on from the one before it:\n'
  printf '    %s\n' "${runon//$'\n'/$'\n    '}"
  wrong=$((wrong + 1))
fi
for c in "${cases[@]}"; do
  read -r kind want says <<<"$c"
  lines=
  [ ! -f "$work/lines/$kind" ] || lines=$(<"$work/lines/$kind")
  got=
  [[ $lines =~ (^|$'\n')"fuzz $kind "\ *FAILED ]] && got=fail
  [[ $lines =~ (^|$'\n')"fuzz $kind "\ *ok\  ]] && got=${got:+both}${got:-pass}
  if [ "$got" = "$want" ] && { [ "$says" = - ] || [[ $lines == *"$says"* ]]; }; then
    printf 'fuzz-check %-12s %s as it should\n' "$kind" "$want"
  else
    printf 'fuzz-check %-12s WRONG: should %s%s; the step said:\n' "$kind" "$want" \
      "$([ "$says" = - ] || echo ", saying \"$says\"")"
    lines=${lines:-(nothing)}
    printf '    %s\n' "${lines//$'\n'/$'\n    '}"
    wrong=$((wrong + 1))
  fi
done
if [ "$wrong" != 0 ]; then
  echo "fuzz-check: $wrong of the checks of the fuzz step on ${#cases[@]} planted kinds went wrong; its output:" >&2
  grep -v '^    ' "$work/out" | sed 's/^/    /' >&2
  exit 1
fi
echo "fuzz-check: the fuzz step's verdict holds for all ${#cases[@]} planted kinds"
