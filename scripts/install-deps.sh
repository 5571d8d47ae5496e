#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config ccache python3
  zlib1g-dev libbz2-dev libcrypto++-dev libicu-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libcli11-dev libedit-dev
  xvfb xauth locales
  sqlite3 linux-perf bc time  # measuring: bench/tool_speed.sh, profiles
  liblzma-dev  # xz as a peer in bench/codec_bench.cc
  postgresql util-linux  # loading tests of orbdb export --dialect postgresql (and sqlite3 above)
  clang libclang-rt-14-dev  # the fuzz targets (libFuzzer): scripts/fuzz.sh
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
