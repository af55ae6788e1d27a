#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host application on the built module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
kestrion="$root/build/bin/kestrion"
"$kestrion" --help
"$kestrion" info
"$kestrion" list
