#!/usr/bin/env bash
# Starts the program from its laid-out folder on the current display, against the local
# stand-in servers.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
if [ ! -x "$bin/tolvex" ]; then echo "no program in $bin: build first" >&2; exit 1; fi
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: the program opens a window; run it from a desktop session (DISPLAY set)" >&2
  exit 1
fi
# The stand-in platform server on the login server's port of the shipped config.xml.
"$build/stubs/bin/platform-server" --port 3000 & platform_server=$!
trap 'kill "$platform_server" 2>/dev/null; wait "$platform_server" 2>/dev/null || true' EXIT
cd "$bin"
./tolvex
