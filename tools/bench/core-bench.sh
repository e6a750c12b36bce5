#!/usr/bin/env bash
# Reader and incremental-writer benchmark on a generated document of about 200 MB and 100,000
# objects, beside cp and sha256sum of the same file in the same run:
#   tools/bench/core-bench.sh [BUILD_DIR] [OBJECTS] [MEGABYTES]   (default build/bench 100000 200)
# Each step runs in its own process; wall time, CPU time (user + system) and peak memory come
# from /usr/bin/time. The machine may be shared: CPU time is the steadier figure.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
objects=${2:-100000}
megabytes=${3:-200}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DZS_BUILD_TESTS=OFF \
    >/dev/null
fi
cmake --build "$build" --target core_bench -j2 >/dev/null
bench=$build/tools/bench/core_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/big.pdf
"$bench" generate "$doc" "$objects" "$megabytes"
# Read the file once so every step below starts from the same warm page cache.
cat "$doc" >/dev/null

row() {  # row LABEL COMMAND...
  local label=$1
  shift
  local t=$work/time.txt
  /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >"$work/out.txt"
  read -r secs user sys kb <"$t"
  printf '%-28s %9.3f s %9.3f s %10d KB   %s\n' "$label" "$secs" "$(awk "BEGIN{print $user + $sys}")" \
    "$kb" "$(head -c 120 "$work/out.txt" | tr '\n' ' ')"
}

size=$(stat -c %s "$doc")
echo "document: $size bytes, $objects objects"
printf '%-28s %11s %11s %13s\n' step wall cpu "peak RSS"
row "cp" cp "$doc" "$work/copy.pdf"
row "sha256sum" sha256sum "$doc"
row "Load + catalog + page tree" "$bench" load "$doc"
row "incremental save (1 object)" "$bench" update "$work/copy.pdf"
echo "appended by the update: $(( $(stat -c %s "$work/copy.pdf") - size )) bytes"
qpdf --check "$work/copy.pdf" >/dev/null 2>&1 && echo "qpdf --check of the updated copy: clean" \
  || echo "qpdf --check of the updated copy: exit $?"
