#!/usr/bin/env bash
# Signing benchmark: zeltasign-cli with a SoftHSM2 token on a 20 MB and a 200 MB document, beside
# cp and sha256sum of the same file in the same run, and a batch of 200 small PDFs signed in one
# invocation. Wall time and peak memory come from /usr/bin/time, one process per step.
#   tools/bench/sign-bench.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
source tools/bench/bench-setup.sh
bench_build "$build" core_bench zeltasign-cli
gen=$build/tools/bench/core_bench
cli=$build/tools/cli/zeltasign-cli
module=/usr/lib/softhsm/libsofthsm2.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench_token "$work"

row() {  # row LABEL COMMAND...
  local label=$1
  shift
  local t=$work/time.txt
  /usr/bin/time -f '%e %M' -o "$t" "$@" >"$work/out.txt" 2>&1 || true
  read -r secs kb <"$t"
  printf '%-34s %9.3f s %10d KB   %s\n' "$label" "$secs" "$kb" \
    "$(tail -n 1 "$work/out.txt" | head -c 100)"
}

printf '%-34s %11s %13s\n' step wall "peak RSS"
for size in "20 10000" "200 100000"; do
  read -r mb objects <<<"$size"
  doc=$work/doc$mb.pdf
  "$gen" generate "$doc" "$objects" "$mb" >/dev/null
  cat "$doc" >/dev/null
  echo "-- document of $(stat -c %s "$doc") bytes, $objects objects"
  row "cp" cp "$doc" "$work/copy$mb.pdf"
  row "sha256sum" sha256sum "$doc"
  row "zeltasign-cli sign" "$cli" sign --module "$module" --pin-file "$work/pin" "$doc"
  pdfsig "$work/doc${mb}_Signed.pdf" | grep -E "Signature Validation|Total document" | sed 's/^ */   /'
  rm -f "$work/copy$mb.pdf" "$work/doc${mb}_Signed.pdf" "$doc"
done

mkdir "$work/batch"
for i in $(seq -w 1 200); do
  cp resources/samples/lettera.pdf "$work/batch/lettera$i.pdf"
done
echo "-- 200 small PDFs ($(stat -c %s resources/samples/lettera.pdf) bytes each), one invocation"
row "zeltasign-cli sign (200 files)" "$cli" sign --module "$module" --pin-file "$work/pin" \
  "$work"/batch/lettera*.pdf
echo "   signed copies: $(ls "$work"/batch/*_Signed.pdf | wc -l)"
