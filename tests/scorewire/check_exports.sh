#!/usr/bin/env bash
# Compares the dynamic symbols that libscorewire.so defines with its eight calls.
set -euo pipefail
expected="CreateTeamInfoSync
GetGameInfoSync
GetGameStateSync
GetTeamInfoSync
UpdateGameResultSync
UpdateGameScoreSync
UpdateGameStateSync
UploadVideoFileSync"
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "libscorewire.so exports:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "eight exports, nothing else"
