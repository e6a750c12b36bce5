#!/usr/bin/env bash
# The main job: installs, builds and shows what the program does so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZS_BUILD_TESTS=OFF
echo
echo "ZeltaSign built in build/demo."
echo "So far: the settings file and the log are in place; signing is not available yet."
