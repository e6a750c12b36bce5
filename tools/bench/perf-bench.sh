#!/usr/bin/env bash
# Signing cost against the floor of any signer (cp + sha256sum of the same file, which must copy
# and hash every byte) and against poppler's pdfsig -add-signature, on generated documents:
#   tools/bench/perf-bench.sh [BUILD_DIR]          (default build/bench; RUNS=3 medians)
#   BIG=1 tools/bench/perf-bench.sh                also the 1 GB / 100,000-page document
#   ONLY=N tools/bench/perf-bench.sh               only the Nth row (1-based)
# Every step is its own process; wall time and peak RSS come from /usr/bin/time. Files are made
# by core_bench's generator here, never checked in. The machine may be shared: compare rows of
# one run with each other, not with another run's.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
runs=${RUNS:-3}
scripts/install-deps.sh
if ! command -v certutil >/dev/null || ! command -v pk12util >/dev/null; then
  echo "perf-bench: needs certutil and pk12util (apt-get install libnss3-tools)" >&2
  exit 1
fi
source tools/bench/bench-setup.sh
bench_build "$build" core_bench zeltasign-cli
gen=$build/tools/bench/core_bench
cli=$build/tools/cli/zeltasign-cli
module=/usr/lib/softhsm/libsofthsm2.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench_token "$work"
umask 077

# The same kind of signer for pdfsig: a throw-away key and certificate in an NSS database.
nss=$work/nss
mkdir "$nss"
certutil -N --empty-password -d "sql:$nss"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Bench Signer" -days 2 \
  -keyout "$work/k.pem" -out "$work/c.pem" 2>/dev/null
p12pass=$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -name bench \
  -passout "pass:$p12pass" -out "$work/s.p12"
pk12util -i "$work/s.p12" -d "sql:$nss" -W "$p12pass" >/dev/null
umask 022

# measure OUT_VAR COMMAND...: median wall seconds and the largest peak RSS (KB) of $runs runs.
measure() {
  local var=$1
  shift
  local walls=() kbmax=0 secs kb
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" >"$work/out" 2>&1 || {
      echo "failed: $* ($(tail -n 2 "$work/out" | tr '\n' ' '))" >&2
      return 1
    }
    read -r secs kb <"$work/t"
    walls+=("$secs")
    [ "$kb" -gt "$kbmax" ] && kbmax=$kb
    rm -f "$work"/doc_Signed*.pdf "$work/copy.pdf" "$work/peer.pdf"
  done
  local median
  median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf -v "$var" '%s %s' "$median" "$kbmax"
}

floor_steps() { cp "$1" "$work/copy.pdf" && sha256sum "$1" >/dev/null; }

printf '%-58s %8s %8s %7s %9s | %8s %7s %9s\n' document floor zelta ratio "peak RSS" \
  pdfsig ratio "peak RSS"
rows=(
  "20 MB, 10,000 objects, 1 page|10000 20 1 crlf"
  "200 MB, 100,000 objects, 1 page|100000 200 1 crlf"
  "200 MB, 33,000 pages|100000 200 33000 crlf"
  "20 MB, table lines in space + LF (full rewrite)|10000 20 1 splf"
  "200 MB, 100,000 objects, space + LF (full rewrite)|100000 200 1 splf"
)
[ "${BIG:-0}" = 1 ] && rows+=("1 GB, 100,000 pages|300000 1024 100000 crlf")
export -f floor_steps
export work
[ -n "${ONLY:-}" ] && rows=("${rows[$((ONLY - 1))]}")
for row in "${rows[@]}"; do
  label=${row%%|*}
  read -r objects mb pages eol <<<"${row#*|}"
  doc=$work/doc.pdf
  "$gen" generate "$doc" "$objects" "$mb" "$pages" "$eol" >/dev/null
  cat "$doc" >/dev/null
  measure floor bash -c 'floor_steps "$0"' "$doc"
  measure zelta "$cli" sign --module "$module" --pin-file "$work/pin" "$doc"
  measure peer pdfsig -add-signature -nssdir "sql:$nss" -nick bench "$doc" "$work/peer.pdf"
  read -r fw _ <<<"$floor"
  read -r zw zk <<<"$zelta"
  read -r pw pk <<<"$peer"
  printf '%-58s %7.2fs %7.2fs %6.2fx %6d MB | %7.2fs %6.2fx %6d MB\n' "$label" "$fw" "$zw" \
    "$(awk "BEGIN{print $zw / $fw}")" $((zk / 1024)) "$pw" "$(awk "BEGIN{print $pw / $fw}")" \
    $((pk / 1024))
  rm -f "$doc"
done
