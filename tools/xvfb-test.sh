#!/usr/bin/env bash
# Runs a command under an Xvfb server of its own. The server picks a free display number
# itself (-displayfd), so tests started in parallel never share, or lose, a display.
#   bash tools/xvfb-test.sh command [args...]
set -uo pipefail
dir=$(mktemp -d)
# Every test X server runs with the same settings (no reset, no key repeat): tools/xvfb-options.
mapfile -t options < <(grep -v '^#' "$(dirname "$0")/xvfb-options")
Xvfb -displayfd 3 -screen 0 1024x768x24 "${options[@]}" 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
stop() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"; }
trap stop EXIT
trap 'exit 143' TERM INT
# Up to a minute of real time (not a count of passes, which a busy machine stretches):
# Xvfb compiles its keymap before it names its display, slow on a busy machine.
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  grep -q . "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q . "$dir/display" 2>/dev/null; then
  echo "Xvfb did not name its display within 60 s:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
