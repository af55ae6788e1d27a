#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
[[ "${1:-}" == "--sanitize" ]] && build=$root/build-asan
bash "$root/scripts/build.sh" "$@"
export QT_QPA_PLATFORM=offscreen
# Leaks in Mesa's and Qt's one-time initialisation are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cd "$build" && ctest --output-on-failure -j"$(nproc)"
