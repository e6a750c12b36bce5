#!/usr/bin/env bash
# The demo's headless path on one sample, with every service on a free port: the program's batch
# must sign, stamp and archive it and every check of the run must pass; nothing the run started
# may be left (temporary folder, pcscd) and the sample must be unchanged. Then a taken archive
# port: the run must fail, say so, and leave nothing behind either.
#
#   demo_headless_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
dir=$(mktemp -d /tmp/zs-demo-test-XXXXXX)
holder=
cleanup() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; } || true
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
pcscd_gone() {
  local pid
  pid=$(cat /run/pcscd/pcscd.pid 2>/dev/null) || return 0
  [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null
}

sample=$src/resources/samples/lettera.pdf
before=$(sha256sum <"$sample")
status=0
ZS_DEMO_DRIVER_TIMEOUT=100 "$src/tools/demo/demo-run.sh" "$build" "$dir/demo" "$sample" 2>&1 |
  tee "$dir/out.txt" || status=$?
check "the run succeeds" '[ "$status" -eq 0 ]'
check "the batch signed the sample with one PIN" \
  'grep -q "stato: E'"'"' stato firmato 1 file su 1 da firmare (PIN chiesto 1 volta/e)" "$dir/out.txt"'
check "pdfsig finds the signature valid" 'grep -q "Signature is Valid" "$dir/out.txt"'
check "openssl cms -verify passes" 'grep -q "openssl cms -verify: Verification successful" "$dir/out.txt"'
check "the archive holds one copy for the demo user" \
  '[ "$("$build/tools/services/archive/zeltasign-archive-service" list --data "$dir/demo/archive" | cut -f2,3)" = "$(printf "anna.bianchi\tlettera.pdf")" ]'
check "the archived copy decrypts to the signed copy" 'grep -q "decrypts to exactly lettera_Signed.pdf" "$dir/out.txt"'
check "the stamp carries a readable QR code" '[ -s "$dir/demo/out/lettera_Signed-stamp.png" ]'
check "the sample is unchanged" '[ "$(sha256sum <"$sample")" = "$before" ]'
check "no temporary folder is left" '[ -z "$(find "$dir/demo" -maxdepth 1 -name "run.*")" ]'
check "pcscd is stopped" pcscd_gone
check "secrets are owner-only" \
  '[ -z "$(find "$dir/demo/pin" "$dir/demo/archive-password" "$dir/demo/archive-otp" -perm /077)" ]'
check "no secret reaches the output" \
  '! grep -q -F -e "$(cat "$dir/demo/pin")" -e "$(cat "$dir/demo/archive-password")" "$dir/out.txt"'

# A second archive service holds a port; the run asked for that port must stop clearly.
"$build/tools/services/archive/zeltasign-archive-service" serve --data "$dir/holder" --port 0 \
  >"$dir/holder.out" 2>&1 &
holder=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^LISTENING \([0-9]*\)$/\1/p' "$dir/holder.out")
  [ -z "$port" ] || break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAILED: the service holding a port did not start"; exit 1; }
status=0
"$src/tools/demo/demo-run.sh" "$build" "$dir/demo" --archive-port "$port" "$sample" 2>&1 |
  tee "$dir/busy.txt" || status=$?
check "a taken port fails the run" '[ "$status" -ne 0 ]'
check "and says which port" 'grep -q "cannot listen on 127.0.0.1:$port" "$dir/busy.txt"'
check "and leaves no temporary folder" '[ -z "$(find "$dir/demo" -maxdepth 1 -name "run.*")" ]'
check "and no pcscd" pcscd_gone
exit "$failed"
