#!/usr/bin/env bash
# Installs what is missing, builds the host application and the module (no tests, no
# benchmarks), and runs the application on the built module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target kestrion --target AnatomyPlugin
kestrion="$root/build/bin/kestrion"
"$kestrion" --help
"$kestrion" info
"$kestrion" list
