#!/usr/bin/env bash
# Builds the reader's libFuzzer target with clang into its own folder (not part of the main
# CMake build): tools/fuzz/build.sh [OUT_DIR]   (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/fuzz}
mkdir -p "$out/obj"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -Isrc)
objs=()
# Any changed engine header rebuilds every object: a class laid out differently in two objects
# of one program reads and writes past its end.
newest_header=$(ls -t src/pdf/*.h | head -n 1)
for src in src/pdf/PDFCore*.cpp src/pdf/TextCodec.cpp tools/fuzz/core_load_fuzz.cpp; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    clang++ "${flags[@]}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
clang++ -fsanitize=fuzzer,address,undefined "${objs[@]}" -lz -o "$out/core_load_fuzz"
echo "$out/core_load_fuzz"
