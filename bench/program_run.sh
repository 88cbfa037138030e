# Shared by the benchmarks that drive the real program (sourced, not run): a program folder
# of its own made from the shipped files (build/bin's settings are saved over by a local
# run) whose settings name free ports, the stand-in platform and web servers, the program
# under the current display, and clicks on the controls it drew.
#   program_start BUILD REPO [platform-server arguments...]
# sets folder, window and program (the program's process id); everything it started ends,
# and the folder goes, when the calling script exits.
folder=""
window=""
program=""
pids=()
tree=""

program_stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$folder" ] || rm -rf "$folder"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

wait_for() { # file pattern what pid
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$4" 2>/dev/null || { echo "$3 did not start:" >&2; cat "$1" >&2; exit 1; }
    sleep 0.05
  done
  echo "$3 did not start in time" >&2
  exit 1
}

program_start() { # build repo [platform-server arguments...]
  local build=$1 repo=$2
  shift 2
  local bin="$build/bin"
  # The stand-ins are on loopback: no proxy of the user's shell carries a request to them.
  export no_proxy="127.0.0.1,localhost,::1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost,::1${NO_PROXY:+,$NO_PROXY}"
  folder=$(mktemp -d /tmp/tolvex-bench.XXXXXX)
  trap program_stop EXIT
  for sub in ROMs Init; do
    if [ -d "$bin/$sub" ]; then cp -r "$bin/$sub" "$folder/"; else mkdir "$folder/$sub"; fi
  done
  mkdir "$folder/Config" "$folder/Replay" "$folder/proc-table"
  cp "$repo/base/data/Empty.xml" "$folder/Config/"
  cp "$repo/base/data/config.xml" "$repo/scorewire/config.ini" "$bin"/*.so "$folder/"
  ln -s "$bin/guidata" "$folder/guidata"
  ln "$bin/tolvex" "$folder/tolvex" 2>/dev/null || cp "$bin/tolvex" "$folder/tolvex"

  local web_port login_port relay_port
  web_port=$(free_port)
  "$build/stubs/bin/platform-server" --port 0 --accounts "" "$@" >"$folder/platform.log" 2>&1 & pids+=($!)
  wait_for "$folder/platform.log" "^rendezvous " "the stand-in platform server" "${pids[-1]}"
  login_port=$(awk '$1 == "slot" && $2 == 0 { print $3 }' "$folder/platform.log")
  relay_port=$(awk '$1 == "slot" && $2 == 3 { print $3 }' "$folder/platform.log")
  "$build/stubs/tolvex-web-server" --port "$web_port" --product-site --root "$repo/stubs/web-server/site" \
    --patch-init "$folder/Init/kof98.int" >"$folder/web.log" 2>&1 & pids+=($!)
  wait_for "$folder/web.log" "^listening on " "the stand-in web server" "${pids[-1]}"

  # The login server and the settings' proxy (the stand-in's relay) at the stand-in, the web
  # addresses at the web stand-in; kof98's archives in place and kof98 the first favourite.
  sed -i "s|<port dt:dt=\"int\">3000</port>|<port dt:dt=\"int\">$login_port</port>|; s|<port dt:dt=\"int\">-1</port>|<port dt:dt=\"int\">$relay_port</port>|; s|127.0.0.1:18110|127.0.0.1:$web_port|g" "$folder/config.xml"
  sed -i "s|127.0.0.1:18110|127.0.0.1:$web_port|g" "$folder/config.ini"
  for archive in kof98.zip neogeo.zip; do
    curl -fsS -o "$folder/ROMs/$archive" "http://127.0.0.1:$web_port/roms/$archive"
  done
  python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<I", 1 if i == 0 else 9 if i == 2 else 0) for i in range(49)))' >"$folder/Favor.dat"

  tree="$folder/window-tree.txt"
  (cd / && TOLVEX_PROC_ROOT="$folder/proc-table" TOLVEX_WINDOW_TREE="$tree" TOLVEX_FRAME_LOG=1 TOLVEX_NO_MSGBOX=1 SDL_AUDIODRIVER=dummy exec "$folder/tolvex") 2>"$folder/program.err" &
  program=$!
  pids+=("$program")
  wait_for "$folder/program.err" "^tolvex: frame " "the program" "$program"
  for _ in $(seq 200); do
    window=$(xdotool search --name "TolVEX!" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the program's window did not show" >&2; exit 1; }
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
# The middle of the last drawn, enabled control whose path ends in /$1, or nothing.
where() {
  awk -F '\t' -v tail="/$1" '
    length($1) >= length(tail) && substr($1, length($1) - length(tail) + 1) == tail && $3 == "1" {
      split($2, r, " "); spot = int((r[1] + r[3]) / 2) " " int((r[2] + r[4]) / 2) }
    END { if (spot != "") print spot }' "$tree" 2>/dev/null
}
# Waits (up to 30 s) for the control, then clicks its middle.
click_on() {
  local spot=""
  for _ in $(seq 300); do
    spot=$(where "$1") && [ -n "$spot" ] && break
    sleep 0.1
  done
  [ -n "$spot" ] || { echo "$1 did not show" >&2; exit 1; }
  # shellcheck disable=SC2086
  click $spot
}

# The middle of the last drawn row of the list named $1 whose text holds $2, or nothing.
where_row() {
  awk -F '\t' -v list="/$1/#row" -v text="$2" '
    index($1, list) > 0 && $4 == "ListRow" && index($5, text) > 0 {
      split($2, r, " "); spot = int((r[1] + r[3]) / 2) " " int((r[2] + r[4]) / 2) }
    END { if (spot != "") print spot }' "$tree" 2>/dev/null
}
# Waits (up to 30 s) for a row of list $1 holding $2, then clicks it ($3 = 2: twice).
click_row() {
  local spot=""
  for _ in $(seq 300); do
    spot=$(where_row "$1" "$2") && [ -n "$spot" ] && break
    sleep 0.1
  done
  [ -n "$spot" ] || { echo "no row $2 in $1" >&2; exit 1; }
  # shellcheck disable=SC2086
  xdotool mousemove --window "$window" $spot click --repeat "${3:-1}" --delay 80 1
  sleep 0.5
}

# The stand-in's account tester/tester, typed into the login window: the game chooser.
log_in() {
  click 440 217
  xdotool type --delay 60 tester; xdotool key Tab; xdotool type --delay 60 tester; xdotool key Return
  sleep 5
}
# kof98, first among the favourites; its first server; OK enters the lobby.
enter_lobby() {
  click 160 157
  sleep 3
  click 450 137
  click 325 505
  sleep 5
}
