#!/usr/bin/env bash
# Ends the X server under the program while it draws, again and again, and counts the ends
# that went wrong. Each round starts an X server of its own, the program on it as a user
# starts it (tools/run-local.sh: the stand-ins and build/bin), moves the pointer over the
# login window every 10 ms (each hover change redraws it), and SIGKILLs the server 1.1 to
# 1.6 s after the program's first frame. An end is wrong when it takes over 2 s from the
# kill, ends by a signal or with another status than 1, grows the program's memory, or
# leaves the settings unsaved.
#   tools/display-loss-loop.sh [-n ROUNDS] [-b BUILD]
# The stand-ins take the local run's ports (3000, 18110): nothing else may hold them.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=20
build=build
while getopts n:b: opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-n ROUNDS] [-b BUILD]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd) || exit 2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t xvfb_options < <(grep -v '^#' "$repo/tools/xvfb-options")

now_ms() { date +%s%3N; }
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status" 2>/dev/null; }

slow=0 signalled=0 grown=0 other=0
for round in $(seq "$rounds"); do
  Xvfb -displayfd 1 -screen 0 1024x768x24 "${xvfb_options[@]}" >"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=:$(head -n 1 "$work/display")
  DISPLAY=$display TOLVEX_DEBUG=1 bash "$repo/tools/run-local.sh" "$build" >"$work/out" 2>"$work/err" &
  run=$!
  for _ in $(seq 600); do
    grep -q "first frame drawn" "$work/err" && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.05
  done
  program=$(pgrep -P "$run" -x tolvex | head -n 1)
  if [ -z "$program" ] || ! grep -q "first frame drawn" "$work/err"; then
    echo "round $round: the program did not draw its first frame" >&2
    tail -n 20 "$work/err" >&2
    other=$((other + 1))
    kill "$run" "$xvfb" 2>/dev/null; wait "$run" "$xvfb" 2>/dev/null
    continue
  fi
  # The pointer sweeps across the login window's buttons and boxes.
  ( x=200
    while :; do
      DISPLAY=$display xdotool mousemove "$x" 380 2>/dev/null || exit 0
      x=$(( x == 200 ? 600 : 200 )); sleep 0.01
    done ) &
  mover=$!
  sleep "1.$(( 100 + RANDOM % 500 ))"
  size_at_loss=$(kib "$program" VmRSS)
  touch "$work/killed"
  killed=$(now_ms)
  kill -KILL "$xvfb"; wait "$xvfb" 2>/dev/null
  peak=${size_at_loss:-0}
  while kill -0 "$program" 2>/dev/null && [ "$(ps -o stat= -p "$program" | cut -c1)" != Z ]; do
    rss=$(kib "$program" VmRSS); [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak=$rss
    [ $(( $(now_ms) - killed )) -gt 60000 ] && { kill -KILL "$program"; break; }
    sleep 0.02
  done
  took=$(( $(now_ms) - killed ))  # the program's end, not the stand-ins' after it
  wait "$run"; status=$?
  kill "$mover" 2>/dev/null; wait "$mover" 2>/dev/null
  verdict=ok
  if [ "$status" -gt 128 ] || grep -qE "munmap_chunk|double free|corrupted|Segmentation|Aborted|terminate called" "$work/err"; then
    verdict=signalled; signalled=$((signalled + 1))
  elif [ "$took" -gt 2000 ]; then
    verdict=slow; slow=$((slow + 1))
  elif [ "$peak" -gt $(( size_at_loss + 51200 )) ]; then
    verdict=grown; grown=$((grown + 1))
  elif [ -z "$(find "$build/bin/config.xml" -newer "$work/killed")" ]; then
    verdict=unsaved; other=$((other + 1))
  elif [ "$status" -ne 1 ]; then
    verdict="status $status"; other=$((other + 1))
  fi
  printf 'round %d: %s, status %d, ended %d ms after the kill, memory %d KiB at the loss, %d KiB at most after\n' \
    "$round" "$verdict" "$status" "$took" "${size_at_loss:-0}" "$peak"
  [ "$verdict" = ok ] || grep -v '^CEGUI' "$work/err" | tail -n 8 | sed 's/^/    /'
done
echo "rounds $rounds: slow $slow, signalled $signalled, grown $grown, other $other"
[ $((slow + signalled + grown + other)) -eq 0 ]
