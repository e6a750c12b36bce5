#!/usr/bin/env bash
# The main job: installs what is missing, builds, and signs the sample PDFs with a demo smart
# card (a SoftHSM2 token holding a demo signing certificate) and through the local remote signing
# service (a demo user with a random password and OTP), then shows pdfsig's verdict.
#
#   scripts/demo.sh
#
# Everything the demo makes lives in .demo/ (ignored by git): the token and its random PINs are
# made on the first run and reused later; .demo/out/ is made afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
scripts/build.sh build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZS_BUILD_TESTS=OFF
cli=$root/build/demo/tools/cli/zeltasign-cli
module=/usr/lib/softhsm/libsofthsm2.so

demo=$root/.demo
mkdir -p "$demo"
chmod 700 "$demo"

# The demo token's PINs are random, made once and kept only in .demo (owner-only files).
umask 077
[ -s "$demo/pin" ] || od -An -N4 -tu4 /dev/urandom | tr -d ' \n' >"$demo/pin"
[ -s "$demo/so-pin" ] || od -An -N6 -tu8 /dev/urandom | tr -d ' \n' | cut -c1-12 >"$demo/so-pin"
umask 022

SOFTHSM2_CONF=$(ZS_TOKEN_PIN=$(cat "$demo/pin") ZS_TOKEN_SO_PIN=$(cat "$demo/so-pin") \
  ZS_TOKEN_LABEL="ZeltaSign Demo" scripts/make-token.sh "$demo/token" \
  --cn "BIANCHI ANNA" --cf "TINIT-BNCNNA85M41F205X")
export SOFTHSM2_CONF

out=$demo/out
rm -rf "$out"
mkdir -p "$out"
cp resources/samples/*.pdf "$out/"

echo
echo "== Demo token: $(openssl x509 -in "$demo/token/ZeltaSign_Demo.pem" -noout -subject)"
echo
echo "== Signing the sample PDFs (invisible PAdES signatures, SHA-256)"
set +e
"$cli" sign --module "$module" --pin-file "$demo/pin" "$out"/lettera.pdf "$out"/contratto.pdf \
  "$out"/modulo.pdf
status=$?
echo
echo "== A signed copy signed once more (--allow-signed keeps the first signature valid)"
"$cli" sign --module "$module" --pin-file "$demo/pin" --allow-signed \
  --out "$out/lettera_Signed_twice.pdf" "$out/lettera_Signed.pdf"
status2=$?
echo
echo "== A signed copy without --allow-signed is refused"
"$cli" sign --module "$module" --pin-file "$demo/pin" "$out/contratto_Signed.pdf"
echo
echo "== A visible signature showing the factory seal, 200 points wide at the foot of page 1"
"$cli" sign --module "$module" --pin-file "$demo/pin" --visible --stamp resources/seal/zeltaSeal.jpg \
  --page 1 --rect 340,60,200 --out "$out/lettera_Signed_visible.pdf" "$out/lettera.pdf"
status3=$?
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$out/lettera_Signed_visible.pdf" \
  "$out/lettera_Signed_visible-page1" && echo "   page picture: $out/lettera_Signed_visible-page1.png"
echo
echo "== A certification signature (no later changes allowed but further signatures)"
"$cli" sign --module "$module" --pin-file "$demo/pin" --certify \
  --out "$out/modulo_Signed_certified.pdf" "$out/modulo.pdf"
status4=$?

echo
echo "== Remote signing through the local remote signing service (HTTPS on 127.0.0.1)"
service=$root/build/demo/tools/services/remote-sign/zeltasign-remote-sign-service
remote=$demo/remote
mkdir -p "$remote"
umask 077
if [ ! -s "$remote/users.json" ]; then
  od -An -N8 -tx8 /dev/urandom | tr -d ' \n' >"$remote/password"
  od -An -N4 -tu4 /dev/urandom | tr -d ' \n' | cut -c1-8 >"$remote/otp"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "$remote/verdi.key" \
    -out "$remote/verdi.pem" -subj "/C=IT/O=NON PRESENTE/CN=VERDI LUCA/serialNumber=TINIT-VRDLCU75B12L219K" \
    2>/dev/null
  "$service" add-user --data "$remote" --user luca.verdi --password-file "$remote/password" \
    --otp-file "$remote/otp" --cert "$remote/verdi.pem" --key "$remote/verdi.key" >/dev/null
fi
umask 022
coproc SERVICE { exec "$service" --data "$remote" --port 0 2>"$remote/service.err"; }
service_pid=$SERVICE_PID
read -r -t 30 _ port <&"${SERVICE[0]}"
"$cli" sign --remote "https://127.0.0.1:$port/ArubaSignService/ArubaSignService" \
  --user luca.verdi --password-file "$remote/password" --otp-file - --ca-file "$remote/tls/ca.pem" \
  --out "$out/contratto_Signed_remote.pdf" "$out/contratto.pdf" <"$remote/otp"
status5=$?
kill "$service_pid" 2>/dev/null
wait "$service_pid" 2>/dev/null
set -e

echo
echo "== pdfsig's verdict"
for f in "$out"/*_Signed*.pdf; do
  echo "-- $(basename "$f")"
  pdfsig "$f" 2>&1 | grep -E "^Signature #|Signer Certificate Common Name|Signing Time|Signature Validation|Total document signed|not total" |
    sed 's/^/   /'
done
echo
echo "Signed copies are in .demo/out; the originals in resources/samples are unchanged."
[ "$status" -eq 0 ] && [ "$status2" -eq 0 ] && [ "$status3" -eq 0 ] && [ "$status4" -eq 0 ] &&
  [ "$status5" -eq 0 ]
