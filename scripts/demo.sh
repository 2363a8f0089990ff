#!/usr/bin/env bash
# Installs what is missing, builds Release, and runs the example hosts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "== example_release: create a context, print the release, free it"
"$BUILD_DIR/examples/example_release"
echo "== example_hs071: HS71 through callbacks, the solver's log and the solution"
"$BUILD_DIR/examples/example_hs071"
echo "== example_lp: a small LP stated as linear structure (C++ host)"
"$BUILD_DIR/examples/example_lp"
echo "== example_mps_lp: an LP read from an MPS file (examples/data/workshop.mps), solved"
"$BUILD_DIR/examples/example_mps_lp" examples/data/workshop.mps
AFIRO=../shared/data/netlib/afiro.mps.gz
if [ -f "$AFIRO" ]; then
  echo "== example_mps_lp: Netlib afiro from the shared data folder (gzipped MPS)"
  "$BUILD_DIR/examples/example_mps_lp" "$AFIRO"
fi
echo "== example_mip: a small mixed-integer nonlinear problem by branch and bound, with the solver's log"
"$BUILD_DIR/examples/example_mip"
