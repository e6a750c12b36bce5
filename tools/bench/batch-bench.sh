#!/usr/bin/env bash
# A batch of small PDFs through the desktop program's batch (DoFirmaPAdES, offscreen, a SoftHSM2
# token reached through the smart card configuration, PAdES mode) and the same files through
# zeltasign-cli, invisible and with the visible stamp: what each file costs beyond the token's
# own signature. The token's signing time is measured in the same process as the batch
# (batch_bench signs a digest through the token layer in a loop before the batch).
#   tools/bench/batch-bench.sh [BUILD_DIR]   (default build/bench, a Release build)
#   FILES=N      files in the batch (200)
#   RUNS=R       runs of each row; medians (3)
#   FOLDER=DIR   where the files and the private home are made (default a temporary folder
#                under $TMPDIR; its file system decides what the fsync of each signed copy costs)
#   PREBUILT=1   use the binaries already in BUILD_DIR (the smoke test does)
# Columns: "per file" is a wall time divided by the files: of the signing loop (the desktop batch
# without opening the token session), and of the whole run (the DoFirmaPAdES call, token session
# and PIN included; for zeltasign-cli the whole process). "overhead" is per file minus one token
# signature. Each step is its own process; peak RSS comes from /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
files=${FILES:-200}
runs=${RUNS:-3}
source tools/bench/bench-setup.sh
if [ "${PREBUILT:-0}" != 1 ]; then
  bench_build "$build" batch_bench zeltasign-cli
fi
bench=$build/tools/bench/batch_bench
cli=$build/tools/cli/zeltasign-cli
module=/usr/lib/softhsm/libsofthsm2.so
sample=resources/samples/lettera.pdf

work=$(mktemp -d "${FOLDER:-${TMPDIR:-/tmp}}/zs-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench_token "$work"
umask 077
# The desktop program's settings, logs and temporary files stay inside the work folder.
mkdir -p "$work/home" "$work/tmp" "$work/run"
export XDG_CONFIG_HOME=$work/home XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
export QT_QPA_PLATFORM=offscreen
umask 022
mkdir "$work/batch"
for i in $(seq -w 1 "$files"); do
  cp "$sample" "$work/batch/doc$i.pdf"
done
docs=("$work"/batch/doc*.pdf)

fail() {
  echo "batch-bench: $*" >&2
  exit 1
}

# Every signed copy of the run exists and the first one is a valid signature.
check_copies() {
  local label=$1 n
  n=$(find "$work/batch" -name '*_Signed.pdf' | wc -l)
  [ "$n" -eq "$files" ] || fail "$label: $n of $files files signed"
  pdfsig "$work/batch/doc$(seq -w 1 "$files" | head -n 1)_Signed.pdf" 2>&1 |
    grep -q "Signature Validation: Signature is Valid" || fail "$label: the signature is not valid"
  rm -f "$work"/batch/*_Signed*.pdf
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Field NAME=value of a batch_bench line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

declare -A wall cpu run tokw tokc rss
run_batch() {  # run_batch KIND [--visible]
  local kind=$1
  shift
  local w=() c=() r=() tw=() tc=() k=0 kb out line tline
  for _ in $(seq "$runs"); do
    out=$work/bench.out
    /usr/bin/time -f '%e %M' -o "$work/time" "$bench" --module "$module" --pin-file "$work/pin" \
      --token-loop 200 "$@" "${docs[@]}" >"$out" 2>"$work/bench.err" ||
      fail "batch $kind: $(tail -n 3 "$work/bench.err" "$out" | tr '\n' ' ')"
    line=$(grep '^batch ' "$out")
    tline=$(grep '^token_sign ' "$out")
    [ "$(field "$line" signed)" = "$files" ] || fail "batch $kind: $line"
    grep -q "^message La firma dei documenti è terminata.  Sono stati firmati $files documenti.$" \
      "$out" || [ "$files" -eq 1 ] || fail "batch $kind: $(grep '^message' "$out" | head -n 3)"
    check_copies "batch $kind"
    read -r _ kb <"$work/time"
    w+=("$(field "$line" median_row_ms)")
    c+=("$(field "$line" cpu_per_file_ms)")
    r+=("$(awk "BEGIN{print $(field "$line" total_ms) / $files}")")
    tw+=("$(field "$tline" median_ms)")
    tc+=("$(field "$tline" cpu_ms)")
    [ "$kb" -gt "$k" ] && k=$kb
  done
  wall[$kind]=$(printf '%s\n' "${w[@]}" | median)
  cpu[$kind]=$(printf '%s\n' "${c[@]}" | median)
  run[$kind]=$(printf '%s\n' "${r[@]}" | median)
  tokw[$kind]=$(printf '%s\n' "${tw[@]}" | median)
  tokc[$kind]=$(printf '%s\n' "${tc[@]}" | median)
  rss[$kind]=$k
}

run_cli() {  # run_cli KIND [visible options]: the token figures are the batch's of the same kind
  local kind=$1 like=$2
  shift 2
  local w=() c=() k=0 secs user sys kb
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" sign --module "$module" \
      --pin-file "$work/pin" "$@" "${docs[@]}" >"$work/cli.out" 2>&1 ||
      fail "cli $kind: $(grep -v '^signed' "$work/cli.out" | head -n 3)"
    check_copies "cli $kind"
    read -r secs user sys kb <"$work/time"
    w+=("$(awk "BEGIN{print $secs * 1000 / $files}")")
    c+=("$(awk "BEGIN{print ($user + $sys) * 1000 / $files}")")
    [ "$kb" -gt "$k" ] && k=$kb
  done
  wall[$kind]=-
  cpu[$kind]=$(printf '%s\n' "${c[@]}" | median)
  run[$kind]=$(printf '%s\n' "${w[@]}" | median)
  tokw[$kind]=${tokw[$like]}
  tokc[$kind]=${tokc[$like]}
  rss[$kind]=$k
}

inv="desktop batch, invisible"
vis="desktop batch, visible stamp"
run_batch "$inv"
run_batch "$vis" --visible
run_cli "zeltasign-cli, invisible" "$inv"
run_cli "zeltasign-cli, visible stamp" "$vis" --visible --stamp-auto --page 1 --rect 36,36,150

echo "$files copies of $sample ($(stat -c %s "$sample") bytes), SoftHSM2 RSA-2048 token," \
  "$runs run(s) each, medians; files on $(df -T "$work" | awk 'NR==2{print $2}')"
echo "per file: median row of the batch's loop (wall) and the loop's CPU time / files; whole run:"
echo "the DoFirmaPAdES call (token session and PIN included) or the zeltasign-cli process / files"
printf '%-30s %19s %19s %19s %11s %9s\n' path "per file wall/CPU" "token sign wall/CPU" \
  "overhead wall/CPU" "whole run" "peak RSS"
for kind in "$inv" "$vis" "zeltasign-cli, invisible" "zeltasign-cli, visible stamp"; do
  if [ "${wall[$kind]}" = - ]; then
    wl=- ow=-
  else
    wl=$(printf '%.2f' "${wall[$kind]}")
    ow=$(awk "BEGIN{printf \"%.2f\", ${wall[$kind]} - ${tokw[$kind]}}")
  fi
  oc=$(awk "BEGIN{printf \"%.2f\", ${cpu[$kind]} - ${tokc[$kind]}}")
  printf '%-30s %7s / %6.2f ms %6.2f / %6.2f ms %6s / %6s ms %8.2f ms %6d MB\n' "$kind" "$wl" \
    "${cpu[$kind]}" "${tokw[$kind]}" "${tokc[$kind]}" "$ow" "$oc" "${run[$kind]}" \
    $((${rss[$kind]} / 1024))
done
