#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz/) and fuzzes one reader.
# Usage: scripts/fuzz.sh <target> [seconds]     e.g. scripts/fuzz.sh properties_json 60
#        scripts/fuzz.sh --build-all            builds every target (keeps the code clang-clean)
# New findings land in build-fuzz/findings/<target>; copy reproducers into the target's corpus.
# A run stops at the first sanitizer report of any kind, so its reproducer is kept, and so it does
# at an input that takes more memory or time than a reader may (see the limits below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh <target> [seconds] | --build-all}
# libFuzzer reads a number only as far as it has digits, and one with none as 0, which is no
# limit at all: a time or limit that is not a whole number of 1 or more ends the script.
whole() {
  if ! [[ $2 =~ ^[1-9][0-9]{0,8}$ ]]; then
    echo "scripts/fuzz.sh: $1 must be a whole number of 1 or more, not '$2'" >&2
    exit 2
  fi
}
seconds=${2:-60}
whole seconds "$seconds"
malloc_mb=${KESTRION_FUZZ_MALLOC_MB:-300}
rss_mb=${KESTRION_FUZZ_RSS_MB:-768}
timeout=${KESTRION_FUZZ_TIMEOUT:-20}
jobs=${KESTRION_JOBS:-3}
whole KESTRION_FUZZ_MALLOC_MB "$malloc_mb"
whole KESTRION_FUZZ_RSS_MB "$rss_mb"
whole KESTRION_FUZZ_TIMEOUT "$timeout"
whole KESTRION_JOBS "$jobs"
bash "$root/scripts/install-deps.sh" --fuzz
export CCACHE_DIR=${CCACHE_DIR:-$root/.cache/ccache}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRION_FUZZ=ON -DKESTRION_BUILD_BENCH=ON >/dev/null
# Fuzzing shares the machine with other builds: a few compile jobs (KESTRION_JOBS to change).
((jobs > $(nproc))) && jobs=$(nproc)
if [[ $target == --build-all ]]; then
  # Every fuzz target the configuration made, the benchmarks' file readers included (a target
  # whose library is not configured here is left out by its own folder).
  mapfile -t all < <(cmake --build "$root/build-fuzz" --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | grep -v '^fuzz_replay_' | sort -u)
  cmake --build "$root/build-fuzz" -j"$jobs" $(printf -- '--target %s ' "${all[@]}")
  exit 0
fi
# Only a target with a seed corpus of its own: an empty path would copy the whole file system.
corpus=$(find "$root/fuzz" -path "*/$target/corpus" -type d | head -1)
if [[ -z "$corpus" ]]; then
  echo "scripts/fuzz.sh: no target '$target' with a seed corpus (fuzz/<target>/corpus)" >&2
  exit 1
fi
cmake --build "$root/build-fuzz" --target "fuzz_$target" -j"$jobs"
mkdir -p "$root/build-fuzz/findings/$target" "$root/build-fuzz/work/$target"
cp -r "$corpus"/. "$root/build-fuzz/work/$target/"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# What every reader is held to: ten times its input plus 300 MB, and 20 s. libFuzzer's own limits
# (2 GB, 20 minutes an input) would let a bomb that breaks that budget pass unseen, so an input
# that makes one allocation beyond 300 MB, or runs longer than 20 s, is a finding. The whole
# process may hold more than the budget: the sanitizer's shadow of the heap, its quarantine of
# freed blocks (kept small here) and the fuzzer's corpus come on top (KESTRION_FUZZ_RSS_MB to change).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
"$root/build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" \
  -malloc_limit_mb="$malloc_mb" -rss_limit_mb="$rss_mb" -timeout="$timeout" \
  -artifact_prefix="$root/build-fuzz/findings/$target/" "$root/build-fuzz/work/$target"
