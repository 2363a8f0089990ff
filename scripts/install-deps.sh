#!/usr/bin/env bash
# Installs every Debian package Tarvex needs to build, test and run its demo.
# Idempotent: apt-get runs only when something is missing. This is the only list of packages.
set -euo pipefail

PACKAGES=(
  build-essential g++ gcc gfortran cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libopenblas-dev liblapack-dev
  libcjson-dev
  zlib1g-dev
  libamplsolver-dev
  libmetis-dev
  libsuitesparse-dev
  coinor-libcoinutils-dev coinor-libosi-dev coinor-libclp-dev coinor-libcgl-dev
  libomp-14-dev  # the OpenMP runtime of a Clang build (CC=clang-14 CXX=clang++-14), with the Archer
                 # tool a thread-sanitized build (-DTARVEX_SANITIZE=thread) links
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
