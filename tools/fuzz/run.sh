#!/usr/bin/env bash
# A short, bounded fuzzing run of the reader, seeded from the corpus, the fixtures and the
# hostile regression files:
#   tools/fuzz/run.sh [SECONDS] [MAX_LEN] [OUT_DIR]   (default 60 s, inputs up to 256 KiB,
#   build/fuzz)
# A small MAX_LEN (e.g. 16384) runs many more inputs per second on the small fixtures.
# New inputs go to a temporary folder (the seed folders are only read); crashes, leaks, timeouts
# and out-of-memory inputs are kept in build/fuzz/findings. Exit status is non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
max_len=${2:-262144}
out=${3:-build/fuzz}
tools/fuzz/build.sh "$out" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/findings"
seeds=(tests/data/corpus/verapdf tests/data/pdf/core tests/data/pdf/hostile)
for d in "${seeds[@]}"; do
  if ! compgen -G "$d/*.pdf" >/dev/null; then
    echo "fuzz: no seed files in $d" >&2
    exit 2
  fi
done
"$out/core_load_fuzz" -max_total_time="$secs" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
  -dict=tools/fuzz/pdf.dict -artifact_prefix="$out/findings/" -print_final_stats=1 \
  "$work" "${seeds[@]}"
