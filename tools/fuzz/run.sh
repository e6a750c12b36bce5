#!/usr/bin/env bash
# A short, bounded fuzzing run of the reader, seeded from the shared corpus and the fixtures:
#   tools/fuzz/run.sh [SECONDS] [MAX_LEN]   (default 60 s, inputs up to 256 KiB)
# A small MAX_LEN (e.g. 16384) runs many more inputs per second on the small fixtures.
# New inputs go to a temporary folder (the seed folders are only read); crashes, leaks, timeouts
# and out-of-memory inputs are kept in build/fuzz/findings. Exit status is non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
max_len=${2:-262144}
out=build/fuzz
tools/fuzz/build.sh "$out" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/findings"
corpus=$(cd .. && pwd)/shared/corpus/verapdf
seeds=(tests/data/pdf/core)
[ -d "$corpus" ] && seeds+=("$corpus")
"$out/core_load_fuzz" -max_total_time="$secs" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
  -dict=tools/fuzz/pdf.dict -artifact_prefix="$out/findings/" -print_final_stats=1 \
  "$work" "${seeds[@]}"
