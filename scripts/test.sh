#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
[[ "${1:-}" == "--sanitize" ]] && build=$root/build-asan
bash "$root/scripts/build.sh" "$@"
export QT_QPA_PLATFORM=offscreen
# GL tests skip where no headless context can be made; here that is a failure.
export KESTRION_REQUIRE_GL=${KESTRION_REQUIRE_GL:-1}
# Leak detection is on; the suppressions name only one-time allocations of third-party libraries.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
# The sanitizer run also builds the fuzz targets with clang, which keeps the code compiling there.
[[ "${1:-}" == "--sanitize" ]] && bash "$root/scripts/fuzz.sh" --build-all
exit 0
