#!/usr/bin/env bash
# Starts the program from its laid-out folder on the current display, against the local
# stand-in servers: the platform server on the login server's port of the shipped
# config.xml (3000), and the web server on the port that config.xml's web host and
# announcement and config.ini's API server name (18110), serving the product's site with
# the proxy list from stubs/web-server/site. Both end when the program ends; their output
# (the web server's with every request it received) stays in <build>/stand-ins/.
# Arguments after the build folder go to the program, e.g. a match-service launch:
#   tools/run-local.sh build /G:0 /S:local /M:0
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
bin="$build/bin"
web_port=18110
if [ ! -x "$bin/tolvex" ]; then echo "no program in $bin: build first" >&2; exit 1; fi
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: the program opens a window; run it from a desktop session (DISPLAY set)" >&2
  exit 1
fi

# The stand-ins listen on loopback: a proxy the user's shell names (http_proxy, ALL_PROXY...)
# still serves the real servers, but never carries the program's requests to them.
loopback=127.0.0.1,localhost,::1
export no_proxy="$loopback${no_proxy:+,$no_proxy}" NO_PROXY="$loopback${NO_PROXY:+,$NO_PROXY}"

state="$build/stand-ins"
mkdir -p "$state"
pids=()
stop_stand_ins() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_stand_ins EXIT

# Waits until a stand-in has written its start-up line, or says why it did not start.
wait_ready() { # pid file pattern name
  for _ in $(seq 100); do
    grep -q "$3" "$2" 2>/dev/null && return 0
    if ! kill -0 "$1" 2>/dev/null; then
      echo "the $4 did not start:" >&2
      cat "$2" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "the $4 did not start in time" >&2
  exit 1
}

"$build/stubs/bin/platform-server" --port 3000 >"$state/platform.log" 2>&1 & pids+=($!)
wait_ready "${pids[-1]}" "$state/platform.log" "^slot 0 " "stand-in platform server"

"$build/stubs/tolvex-web-server" --port "$web_port" --product-site --log \
  --root "$repo/stubs/web-server/site" --patch-init "$(cd "$bin" && pwd)/Init/kof98.int" \
  >"$state/web.log" 2>&1 & pids+=($!)
wait_ready "${pids[-1]}" "$state/web.log" "^listening on " "stand-in web server on port $web_port"

# A match-service launch plays kof97 without asking: its archives come from the stand-in
# web server first, as the chooser's download would fetch them.
if [[ " $* " == *" /G:0 "* ]]; then
  for archive in kof97.zip neogeo.zip; do
    [ -f "$bin/ROMs/$archive" ] || curl -fsS -o "$bin/ROMs/$archive" "http://127.0.0.1:$web_port/roms/$archive"
  done
fi

cd "$bin"
./tolvex "$@"
