#!/usr/bin/env bash
# Configures and builds the project.
# Usage: scripts/build.sh [--sanitize] [build-dir] [--target <target>...]
# Without --target everything is built (libraries, application, tests, benchmarks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
build=""
targets=()
while (($#)); do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --target)
      (($# > 1)) || { echo "scripts/build.sh: --target needs a target name" >&2; exit 2; }
      shift; targets+=(--target "$1") ;;
    -*) echo "scripts/build.sh: unknown option $1" >&2; exit 2 ;;
    # An empty name (a variable that was not set) would build in the default folder, and of two
    # folders only the last would be built.
    "") echo "scripts/build.sh: the build folder is empty: name a folder, or leave it out for the default one" >&2; exit 2 ;;
    *)
      [[ -z "$build" ]] || { echo "scripts/build.sh: give one build folder, not '$build' and '$1'" >&2; exit 2; }
      build=$1 ;;
  esac
  shift
done
if [[ -z "$build" ]]; then
  build=$root/build
  [[ $sanitize == ON ]] && build=$root/build-asan
fi

bash "$root/scripts/install-deps.sh"
# ccache keeps its usual cache for the user; paths are hashed relative to the clone (see
# cmake/KestrionCcache.cmake), so another clone on the same machine hits the same entries.
# Optimised as released; line tables only (symbolised backtraces and sanitizer reports) keep a
# third off the compile time of full debug information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKESTRION_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
