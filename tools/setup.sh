#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   bash tools/setup.sh run   install what is missing, build what a local run needs, start the
#                             stand-ins and the program
#   bash tools/setup.sh test  install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in run|test) ;; *) echo "usage: bash tools/setup.sh run|test" >&2; exit 2 ;; esac

packages=(
  g++ cmake make ninja-build pkg-config ccache lld python3  # python3: tools/check-layers.py
  libirrlicht-dev libcegui-mk2-dev libcegui-mk2-data
  libcurl4-openssl-dev libjsoncpp-dev libtinyxml-dev zlib1g-dev libxml2-dev libxslt1-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libminiupnpc-dev libsdl2-dev libssl-dev libx11-dev libxft-dev libxres-dev libgl-dev
  xvfb xauth xdotool libgl1-mesa-dri fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev  # the fuzz harnesses (tools/fuzz.sh)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Ninja for a new build folder: it starts a target's compiles before the libraries it links
# are archived, and checks what is out of date in a fraction of make's time. A folder
# configured before keeps its generator (CMake refuses another).
generator() { # build-dir
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then echo "-G Ninja"; fi
}

# Line tables only (-g1): what backtraces and the sanitizers' reports need, at a third less
# compile time than full debug information.
configure() { # build-dir extra-cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" $(generator "$dir") -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${launcher[@]}" "$@" >/dev/null
}

build() { # build-dir extra-cmake-args...
  configure "$@" && cmake --build "$1" -j"$jobs"
}

if [ "$mode" = run ]; then
  # Only what the local run needs; a folder configured before is configured again by the
  # build itself when a CMake file changed.
  [ -f build/CMakeCache.txt ] || configure build
  cmake --build build -j"$jobs" --target local_run
  exec bash tools/run-local.sh build
fi

# Both halves always run, whatever fails in the first: the run ends with every failure.
failed=()
run_tests() { # build-dir
  local dir=$1
  local log=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$log"
  # Twice the cores: most tests spend their time waiting (on a stand-in server, a timer, a
  # display), about a third of two cores busy at one test per core.
  ctest --test-dir "$dir" --output-on-failure -j"$((jobs * 2))" && return
  if [ -s "$log" ]; then
    while IFS= read -r line; do failed+=("$dir: ${line#*:}"); done <"$log"
  else
    failed+=("$dir: ctest failed")
  fi
}

# The next build runs while the tests before it do, at the lowest priority: the tests mostly
# wait and leave about a third of the cores idle, and they get a core whenever they want one.
# Its output goes to a log, shown when it fails. Sets bg_pid.
background() { # log command...
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  rm -f "$log.seconds"
  ( renice -n 19 -p "$BASHPID" >/dev/null; start=$SECONDS; "$@"; status=$?
    echo $((SECONDS - start)) >"$log.seconds"; exit $status ) >"$log" 2>&1 &
  bg_pid=$!
}
finish_background() { # log what-failed phase
  local status=0
  wait "$bg_pid" || status=$?
  phase_times+=("$3 $(cat "$1.seconds" 2>/dev/null || echo '?') s (beside the tests)")
  [ $status -eq 0 ] && return
  tail -n 40 "$1" >&2
  failed+=("$2 (the whole output: $1)")
  return 1
}

# How long each phase took, said at the end whatever failed: the figures the README gives.
phase_times=()
timed() { # phase command...
  local phase=$1 start=$SECONDS status=0; shift
  "$@" || status=$?
  phase_times+=("$phase $((SECONDS - start)) s")
  return $status
}
say_times() {
  echo "phase times:"
  printf '  %s\n' "${phase_times[@]}"
  echo "  the whole command $SECONDS s"
}

SECONDS=0
# No product folder includes a higher layer (README, "How it fits together").
python3 tools/check-layers.py || failed+=("layers: an include reaches a higher layer (see above)")
plain_built=yes
timed "build" build build || { failed+=("build: the build failed"); plain_built=; }
# Parsers and threaded code once more under AddressSanitizer and UndefinedBehaviorSanitizer.
background build-asan/build.log build build-asan -DTOLVEX_SANITIZE=ON
[ -z "$plain_built" ] || timed "tests" run_tests build
asan_built=yes
finish_background build-asan/build.log "build-asan: the build failed" "build-asan" || asan_built=
# The fuzz harnesses, built with clang (beside the sanitizer tests) and run a few seconds
# each over their seeds.
background build-fuzz/build.log bash tools/fuzz.sh -n
[ -z "$asan_built" ] || timed "tests-asan" run_tests build-asan
# What the fuzz step makes of each kind of finding and of a busy machine, on stand-ins.
timed "fuzz-check" bash tools/fuzz-check.sh ||
  failed+=("fuzz-check: the fuzz step's verdict is wrong for a planted finding (see above)")
if finish_background build-fuzz/build.log "build-fuzz: the build failed" "build-fuzz"; then
  timed "fuzz" bash tools/fuzz.sh || failed+=("build-fuzz: a harness failed (see above)")
fi
say_times

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed (${#failed[@]}):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all tests passed"
