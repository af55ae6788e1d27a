#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host application on the bundled sample data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
"$root/build/bin/kestrion" --help
