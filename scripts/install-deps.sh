#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick when all are present.
# Usage: scripts/install-deps.sh [--fuzz]   (--fuzz: also clang and its runtimes, for scripts/fuzz.sh)
set -euo pipefail
if (($# > 1)) || { (($# == 1)) && [[ $1 != --fuzz ]]; }; then
  echo "usage: scripts/install-deps.sh [--fuzz]" >&2
  exit 2
fi

packages=(
  cmake ninja-build g++ ccache pkg-config git
  libeigen3-dev libboost-regex-dev libfmt-dev qtbase5-dev nlohmann-json3-dev
  libzip-dev zlib1g-dev libnifti2-dev
  libepoxy-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libgbm1
  libnlopt-cxx-dev libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libxxhash-dev
  locales
  # Only bench_ioexchange uses these, to compare with the archive programs; it skips without them.
  zip unzip
)
# The fuzz targets build with clang: libFuzzer and the sanitizer runtimes, and its OpenMP.
if [[ "${1:-}" == "--fuzz" ]]; then packages+=(clang libclang-rt-dev libomp-dev); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# One comma-decimal locale lets the tests check that number texts ignore the process locale.
if command -v locale >/dev/null && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ -f /etc/locale.gen ]] && [[ $(id -u) -eq 0 ]]; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null 2>&1 || true
  fi
fi
