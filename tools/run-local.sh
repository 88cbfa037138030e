#!/usr/bin/env bash
# Starts the program from its laid-out folder against the local stand-in servers.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
if [ ! -x "$bin/tolvex" ]; then echo "no program in $bin: build first" >&2; exit 1; fi
cd "$bin"
exec ./tolvex
