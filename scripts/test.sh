#!/usr/bin/env bash
# The project's test command: installs what is missing, builds from scratch, runs every test;
# then does the same under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-format.sh

run_config() {
  local dir=$1
  shift
  rm -rf "$dir"
  scripts/build.sh "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
}

run_config build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZS_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  run_config build/asan -DCMAKE_BUILD_TYPE=Debug -DZS_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1

# A short fuzzing run of the reader, seeded with the corpus and the hostile regression files:
# a crash, leak, hang or memory blow-up it finds fails the test command.
rm -rf build/fuzz
tools/fuzz/run.sh 90
