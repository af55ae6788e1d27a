#!/usr/bin/env bash
# Installs what is missing, builds the host application and the module (no tests, no benchmarks),
# then lets the application register the bundled moving spine onto the fixed one (progress on stderr,
# each vertebra's summary on stdout), save the result and show what the saved file holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target kestrion --target AnatomyPlugin
kestrion="$root/build/bin/kestrion"
# The README's commands write into out/; the main job's result goes there too.
mkdir -p "$root/out"
result="$root/out/registered.kvx"
"$kestrion" info
"$kestrion" run "Anatomy;Anatomies Registration" "$root/data/fixed.kvx" "$root/data/moving.kvx" --output "$result"
"$kestrion" show "$result"
