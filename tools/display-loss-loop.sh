#!/usr/bin/env bash
# Ends the X server under the program while it draws or makes its window, again and again, and
# counts the ends that went wrong. Each round starts an X server of its own and the program on
# it, moves the pointer over its window every 10 ms, and SIGKILLs the server while the program
# draws (or, in the making states, where the program stopped inside its window's making):
#   login   the program as a user starts it (tools/run-local.sh: the stand-ins and build/bin),
#           at its login window (each hover change redraws it), 1.1 to 1.6 s after its first
#           frame;
#   match   the development program playing a game (offline-game --rom kof98) in a program
#           folder of the run's own, 1.2 to 3.1 s after its game session starts;
#   replay  the same playing a replay, which a short game at the run's start records;
#   making  the program in a program folder of the run's own, while it makes its window: the
#           tests' gate (build/tests/libapp_window_making_gate.so, preloaded) stops it inside
#           the making, every other round at the GL driver's load inside glXChooseFBConfig (where
#           Mesa's GLX then reads replies the dead server never sent), the others before each of
#           the making's GLX calls in turn; the server is killed there and the program goes on;
#   game-making  the same with the development program.
# An end is wrong when it takes over 2 s from the kill, ends by a signal or with another
# status than 1, grows the program's memory by over 50 MB past its size at the loss, or
# leaves unsaved what the exit saves (the settings; in a match, its replay too). Where the
# tests' geometry watch is built (build/tests/libapp_geometry_query_watch.so), it is
# preloaded into the program, and an end in which the renderer's query of the window's size
# went unanswered is wrong too (the query Mesa sizes its buffers from: most such ends only
# happen to look harmless); not in the making states, whose making meets the loss by such a
# query and is left there.
#   tools/display-loss-loop.sh [-s login|match|replay|making|game-making] [-n ROUNDS] [-b BUILD]
# The login state's stand-ins take the local run's ports (3000, 18110): nothing else may
# hold them.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
state=login
rounds=20
build=build
usage="usage: $0 [-s login|match|replay|making|game-making] [-n ROUNDS] [-b BUILD]"
while getopts s:n:b: opt; do
  case $opt in
    s) state=$OPTARG ;;
    n) rounds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
case $state in
  login | match | replay | making | game-making) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
build=$(cd "$build" && pwd) || exit 2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
game_program=$build/stubs/bin/offline-game
if [ "$state" != login ] && [ "$state" != making ] && [ ! -x "$game_program" ]; then
  echo "no $game_program: build the target offline-game first" >&2
  exit 2
fi
gate=$build/tests/libapp_window_making_gate.so
case $state in
  making | game-making)
    [ -f "$gate" ] || { echo "no $gate: build the target app_window_making_gate first" >&2; exit 2; }
    ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t xvfb_options < <(grep -v '^#' "$repo/tools/xvfb-options")
watch=$build/tests/libapp_geometry_query_watch.so
[ -f "$watch" ] && preload=(LD_PRELOAD="$watch") || preload=()

now_ms() { date +%s%3N; }
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status" 2>/dev/null; }

# An X server of the round's own: sets xvfb and display.
start_display() {
  # Gone before the server starts: its shell truncates the file only once it runs, and the
  # wait below would read the last round's display meanwhile.
  rm -f "$work/display"
  Xvfb -displayfd 1 -screen 0 1024x768x24 "${xvfb_options[@]}" >"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=:$(head -n 1 "$work/display")
}

# True once the program (started as $run) stopped itself at the making's gate; false when it
# ended first or 30 s passed.
await_gate() {
  local s
  for _ in $(seq 1500); do
    s=$(ps -o stat= -p "$run" 2>/dev/null | cut -c1)
    [ "$s" = T ] && return 0
    [ -z "$s" ] || [ "$s" = Z ] && return 1
    sleep 0.02
  done
  return 1
}

# True once the program (started as $run) wrote $1 on stderr; false when it ended first or
# 30 s passed.
await_line() {
  for _ in $(seq 600); do
    grep -q "$1" "$work/err" && return 0
    kill -0 "$run" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "$1" "$work/err"
}

# The game states' program folder, laid out as the tests lay theirs out
# (tests/support/ProgramFolder.h): the shipped files only, never build/bin's settings, which
# a local run saves over, and the servers at port 1, where nothing listens, so that nothing
# else running here answers the program.
make_game_folder() {
  folder=$work/folder
  mkdir -p "$folder/Config" "$folder/Replay" "$work/proc-table"
  cp -r "$build/bin/ROMs" "$build/bin/Init" "$folder/"
  cp "$repo/base/data/Empty.xml" "$folder/Config/"
  local isolate='s/(<server>.*?<port dt:dt="int">)\d+/${1}1/s; s/(<portbase dt:dt="int">)\d+/${1}1/;
    s/(<scancount dt:dt="int">)\d+/${1}1/; s{(http://127\.0\.0\.1:)\d+/}{${1}1/}g'
  perl -0777 -pe "$isolate" "$repo/base/data/config.xml" >"$folder/config.xml"
  perl -0777 -pe "$isolate" "$repo/scorewire/config.ini" >"$folder/config.ini"
  cp "$build/bin/"*.so "$folder/"
  ln -s "$build/bin/guidata" "$folder/guidata"
}

# Starts the development program in the background with these arguments: sets run.
# An empty process table of its own: the start-up search for download programs finds
# nothing here to ask about.
start_game() {
  env DISPLAY="$display" TOLVEX_DEBUG=1 TOLVEX_NO_MSGBOX=1 TOLVEX_PROC_ROOT="$work/proc-table" "${preload[@]}" \
    "$game_program" --folder "$folder" --rom kof98 "$@" >"$work/out" 2>"$work/err" &
  run=$!
}

# The making states' point of round $1: the driver's load every other round, the GLX calls
# in turn between.
glx_calls=(glXQueryExtension glXQueryVersion glXChooseFBConfig glXGetVisualFromFBConfig glXCreateWindow
  glXCreateNewContext glXMakeContextCurrent)
gate_of_round() {
  if [ $(($1 % 2)) -eq 1 ]; then echo driver; else echo "${glx_calls[$(( ($1 / 2 - 1) % ${#glx_calls[@]} ))]}"; fi
}

replay_name=Loop.evp  # a name no match round writes over
case $state in
  login)
    ready="first frame drawn"
    kill_after=(1100 1599)
    ;;
  match)
    ready="game session starts"
    kill_after=(1200 3100)
    game_args=(--seconds 600)
    make_game_folder
    ;;
  making | game-making)
    make_game_folder
    # The program from the run's folder (it finds its folder through /proc/self/exe), with a
    # single-instance guard of the run's own.
    if [ "$state" = making ]; then
      ln "$build/bin/tolvex" "$folder/tolvex" 2>/dev/null || cp "$build/bin/tolvex" "$folder/"
    fi
    mkdir -m 700 -p "$work/runtime"
    ;;
  replay)
    ready="game session starts"
    kill_after=(1200 3100)
    game_args=(--replay "$replay_name")
    make_game_folder
    # 480 frames: 8 s of play, which the replay outlasts the latest kill by.
    start_display
    start_game --frames 480
    wait "$run"; status=$?
    kill "$xvfb"; wait "$xvfb" 2>/dev/null
    if [ "$status" -ne 0 ] || ! mv "$folder/Replay/kof98/LastReplay.evp" "$folder/Replay/kof98/$replay_name"; then
      echo "the game that records the replay failed (status $status):" >&2
      grep -v '^CEGUI' "$work/err" | tail -n 20 >&2
      exit 2
    fi
    ;;
esac

slow=0 signalled=0 grown=0 unsaved_ends=0 queried=0 other=0
ends=()
for round in $(seq "$rounds"); do
  start_display
  point=
  if [ "$state" = making ] || [ "$state" = game-making ]; then
    point=$(gate_of_round "$round")
    ready="making gate: $point"
    if [ "$state" = making ]; then
      program_args=("$folder/tolvex")
    else
      program_args=("$game_program" --folder "$folder" --rom kof98 --seconds 600)
    fi
    ( cd / && exec env DISPLAY="$display" TOLVEX_DEBUG=1 TOLVEX_NO_MSGBOX=1 TOLVEX_PROC_ROOT="$work/proc-table" \
      XDG_RUNTIME_DIR="$work/runtime" TOLVEX_GUARD_ROOT="$work/runtime" LD_PRELOAD="$gate" \
      WINDOW_MAKING_GATE="$point" "${program_args[@]}" >"$work/out" 2>"$work/err" ) &
    run=$!
    program=$run
    saved=("$folder/config.xml")
    await_gate || program=
  elif [ "$state" = login ]; then
    env DISPLAY="$display" TOLVEX_DEBUG=1 "${preload[@]}" bash "$repo/tools/run-local.sh" "$build" \
      >"$work/out" 2>"$work/err" &
    run=$!
    await_line "$ready"
    program=$(pgrep -P "$run" -x tolvex | head -n 1)
    saved=("$build/bin/config.xml")
  else
    start_game "${game_args[@]}"
    await_line "$ready"
    program=$run
    saved=("$folder/config.xml")
    [ "$state" = match ] && saved+=("$folder/Replay/kof98/LastReplay.evp")
  fi
  if [ -z "$program" ] || ! grep -q "$ready" "$work/err"; then
    echo "round $round: the program did not write \"$ready\"" >&2
    tail -n 20 "$work/err" >&2
    other=$((other + 1))
    kill "$run" "$xvfb" 2>/dev/null; wait "$run" "$xvfb" 2>/dev/null
    continue
  fi
  mover=
  if [ -z "$point" ]; then
    # The pointer sweeps across the window (at the login window, over its buttons and boxes).
    ( x=200
      while :; do
        DISPLAY=$display xdotool mousemove "$x" 380 2>/dev/null || exit 0
        x=$(( x == 200 ? 600 : 200 )); sleep 0.01
      done ) &
    mover=$!
    delay=$(( kill_after[0] + RANDOM % (kill_after[1] - kill_after[0] + 1) ))
    sleep "$(( delay / 1000 )).$(printf '%03d' $(( delay % 1000 )))"
  fi
  running_at_kill=no
  kill -0 "$program" 2>/dev/null && running_at_kill=yes
  size_at_loss=$(kib "$program" VmRSS)
  touch "$work/killed"
  killed=$(now_ms)
  kill -KILL "$xvfb"; wait "$xvfb" 2>/dev/null
  [ -n "$point" ] && kill -CONT "$program"
  peak=${size_at_loss:-0}
  while kill -0 "$program" 2>/dev/null && [ "$(ps -o stat= -p "$program" | cut -c1)" != Z ]; do
    rss=$(kib "$program" VmRSS); [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak=$rss
    [ $(( $(now_ms) - killed )) -gt 60000 ] && { kill -KILL "$program"; break; }
    sleep 0.02
  done
  took=$(( $(now_ms) - killed ))  # the program's end, not the stand-ins' after it
  wait "$run"; status=$?
  [ -n "$mover" ] && { kill "$mover" 2>/dev/null; wait "$mover" 2>/dev/null; }
  unsaved=
  for file in "${saved[@]}"; do
    [ -n "$(find "$file" -newer "$work/killed" 2>/dev/null)" ] || unsaved+=" ${file##*/}"
  done
  verdict=ok
  if [ "$running_at_kill" = no ]; then
    verdict="ended before the kill"; other=$((other + 1))
  elif [ "$status" -gt 128 ] || grep -qE "munmap_chunk|double free|corrupted|Segmentation|Aborted|terminate called" "$work/err"; then
    verdict=signalled; signalled=$((signalled + 1))
  elif [ "$took" -gt 2000 ]; then
    verdict=slow; slow=$((slow + 1))
  elif [ "$peak" -gt $(( size_at_loss + 51200 )) ]; then
    verdict=grown; grown=$((grown + 1))
  elif [ -n "$unsaved" ]; then
    verdict="unsaved:$unsaved"; unsaved_ends=$((unsaved_ends + 1))
  elif grep -q "^geometry watch: " "$work/err"; then
    verdict="a size query went unanswered"; queried=$((queried + 1))
  elif [ "$status" -ne 1 ]; then
    verdict="status $status"; other=$((other + 1))
  fi
  printf 'round %d%s: %s, status %d, ended %d ms after the kill, memory %d KiB at the loss, %d KiB at most after\n' \
    "$round" "${point:+ at $point}" "$verdict" "$status" "$took" "${size_at_loss:-0}" "$peak"
  [ "$verdict" = ok ] || grep -v '^CEGUI' "$work/err" | tail -n 8 | sed 's/^/    /'
  [ "$running_at_kill" = yes ] && ends+=("$took")
done
echo "rounds $rounds ($state): slow $slow, signalled $signalled, grown $grown, unsaved $unsaved_ends," \
  "size queries unanswered $queried, other $other"
if [ ${#ends[@]} -gt 0 ]; then
  mapfile -t sorted < <(printf '%s\n' "${ends[@]}" | sort -n)
  echo "ends after the kill: ${sorted[0]} to ${sorted[-1]} ms, median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms"
fi
[ $((slow + signalled + grown + unsaved_ends + queried + other)) -eq 0 ]
