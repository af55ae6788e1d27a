#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if (($# > 1)) || { (($# == 1)) && [[ $1 != --sanitize ]]; }; then
  echo "usage: scripts/test.sh [--sanitize]" >&2
  exit 2
fi
[[ "${1:-}" == "--sanitize" ]] && build=$root/build-asan
bash "$root/scripts/build.sh" "$@"
# A second configure must leave the build as it is: anything it rewrote (a batch that took in a
# file the build generated, a source written afresh) would recompile the module on every run.
cmake -S "$root" -B "$build" >/dev/null
if ! ninja -C "$build" -n | grep -q "^ninja: no work to do"; then
  echo "A second configure changed the build; ninja would run:" >&2
  ninja -C "$build" -n -d explain 2>&1 | head -20 >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
# GL tests skip where no headless context can be made; here that is a failure.
export KESTRION_REQUIRE_GL=${KESTRION_REQUIRE_GL:-1}
# Leak detection is on; the suppressions name only one-time allocations of third-party libraries.
# The path is quoted: the sanitizers split their options at spaces and colons.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=\'$root/tests/lsan.supp\':print_suppressions=0}
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
# The sanitizer run also builds the fuzz targets with clang, which keeps the code compiling there.
[[ "${1:-}" == "--sanitize" ]] && bash "$root/scripts/fuzz.sh" --build-all
exit 0
