#!/usr/bin/env bash
# Configures and builds the project. Usage: scripts/build.sh [--sanitize] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
if [[ "${1:-}" == "--sanitize" ]]; then sanitize=ON; shift; fi
build=${1:-$root/build}
[[ $sanitize == ON && -z "${1:-}" ]] && build=$root/build-asan

bash "$root/scripts/install-deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$root/.cache/ccache}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRION_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j"$(nproc)"
