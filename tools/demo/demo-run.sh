#!/usr/bin/env bash
# Runs the desktop program on the demo's own services: the local archive service, the remote
# signing service, a pcscd with the virtual reader holding a card whose ATR leads to the demo
# SoftHSM2 token, and the program's settings folder inside DEMO_DIR.
#
#   tools/demo/demo-run.sh BUILD_DIR DEMO_DIR [--gui] [--archive-port N] [--remote-port N] [PDF...]
#
# Headless (the default): the program's batch, in Zelta mode with the visible stamp (seal,
# signer text, QR code), signs copies of the PDFs (default: resources/samples) in DEMO_DIR/out,
# uploads each encrypted copy to the archive, then each signed copy is checked with pdfsig,
# qpdf --check and openssl cms -verify, the archive's list is shown and one stored copy is
# decrypted with the key of its QR code and compared with the signed copy.
# --gui: the desktop program itself, for a user at the display.
# Ports: 0 (the default) lets each service take a free port; a port that is taken fails the run.
# The desktop program uses the addresses it was built with (ZS_SERVICES_BASE_URL,
# ZS_REMOTE_SIGN_URL, ZS_EXTRA_CA_BUNDLE): --gui needs a build made for these ports and for
# DEMO_DIR/services-ca.pem; headless runs tell the driver where the archive is instead.
#
# Secrets (PIN, passwords, OTPs) are random, made once and kept in DEMO_DIR in owner-only files;
# everything the run starts is stopped when it ends, and its temporary folder removed.
set -euo pipefail

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 2 ] || usage
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
demo=$2
shift 2
gui=0
archive_port=0
remote_port=0
samples=()
while [ $# -gt 0 ]; do
  case $1 in
    --gui) gui=1 ;;
    --archive-port) archive_port=$2; shift ;;
    --remote-port) remote_port=$2; shift ;;
    -*) usage ;;
    *) samples+=("$1") ;;
  esac
  shift
done
[ ${#samples[@]} -gt 0 ] || samples=("$root"/resources/samples/*.pdf)

app=$build/src/zeltasign
driver=$build/tools/demo/zeltasign-demo-driver
archive_svc=$build/tools/services/archive/zeltasign-archive-service
remote_svc=$build/tools/services/remote-sign/zeltasign-remote-sign-service
export ZS_VREADER_LIB=$build/tools/vreader/libzs_vreader.so
for f in "$app" "$driver" "$archive_svc" "$remote_svc" "$ZS_VREADER_LIB"; do
  [ -e "$f" ] || { echo "demo: $f is not built" >&2; exit 1; }
done
# The virtual card's ATR; the settings' ATR table maps it to SoftHSM2.
atr=3B8F8001804F0CA000000306030001000000006A
module=/usr/lib/softhsm/libsofthsm2.so
signer="BIANCHI ANNA"
archive_user=anna.bianchi
remote_user=luca.verdi

mkdir -p "$demo"
chmod 700 "$demo"
demo=$(cd "$demo" && pwd)
tmp=$(mktemp -d "$demo/run.XXXXXX")
pids=()
vcard_started=0
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$vcard_started" -eq 1 ]; then
    "$root/scripts/virtual-card.sh" stop "$tmp/vcard" || true
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- secrets, made once, owner-only ----
umask 077
random_digits() { od -An -N8 -tu8 /dev/urandom | tr -d ' \n' | cut -c1-"$1"; }
[ -s "$demo/pin" ] || random_digits 8 >"$demo/pin"
[ -s "$demo/so-pin" ] || random_digits 12 >"$demo/so-pin"
[ -s "$demo/archive-password" ] || od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$demo/archive-password"
[ -s "$demo/archive-otp" ] || random_digits 6 >"$demo/archive-otp"
umask 022

# ---- the smart card's token ----
SOFTHSM2_CONF=$(ZS_TOKEN_PIN=$(cat "$demo/pin") ZS_TOKEN_SO_PIN=$(cat "$demo/so-pin") \
  ZS_TOKEN_LABEL="ZeltaSign Demo" "$root/scripts/make-token.sh" "$demo/token" \
  --cn "$signer" --cf "TINIT-BNCNNA85M41F205X")
export SOFTHSM2_CONF

# ---- services ----
# Starts a service in the background and waits for its "LISTENING <port>" line; sets $port.
start_service() {
  local name=$1
  shift
  # Made here: the background job may open them only after the first look below.
  : >"$tmp/$name.out"
  : >"$tmp/$name.err"
  "$@" >>"$tmp/$name.out" 2>>"$tmp/$name.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    port=$(sed -n 's/^LISTENING \([0-9]*\)$/\1/p' "$tmp/$name.out")
    [ -n "$port" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "demo: the $name service did not start:" >&2
      cat "$tmp/$name.err" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "demo: the $name service did not answer within 30 s" >&2
  exit 1
}

mkdir -p "$demo/archive"
if [ ! -e "$demo/archive/.demo-user" ]; then
  "$archive_svc" add-user --data "$demo/archive" "$archive_user" - --otp \
    --email "$archive_user@example.test" <"$demo/archive-password"
  touch "$demo/archive/.demo-user"
fi
start_service archive "$archive_svc" serve --data "$demo/archive" --port "$archive_port" \
  --otp-file "$demo/archive-otp"
archive_url=https://127.0.0.1:$port

remote=$demo/remote
mkdir -p "$remote"
if [ ! -s "$remote/users.json" ]; then
  umask 077
  od -An -N8 -tx8 /dev/urandom | tr -d ' \n' >"$remote/password"
  random_digits 8 >"$remote/otp"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "$remote/verdi.key" \
    -out "$remote/verdi.pem" -subj "/C=IT/O=NON PRESENTE/CN=VERDI LUCA/serialNumber=TINIT-VRDLCU75B12L219K" \
    2>/dev/null
  umask 022
  "$remote_svc" add-user --data "$remote" --user "$remote_user" --password-file "$remote/password" \
    --otp-file "$remote/otp" --cert "$remote/verdi.pem" --key "$remote/verdi.key" >/dev/null
fi
start_service remote "$remote_svc" --data "$remote" --port "$remote_port"
remote_url=https://127.0.0.1:$port/ArubaSignService/ArubaSignService

# What the program trusts besides the system's CAs: the two services' own test CAs.
cat "$demo/archive/tls/ca.pem" "$remote/tls/ca.pem" >"$demo/services-ca.pem.new"
mv "$demo/services-ca.pem.new" "$demo/services-ca.pem"

# ---- pcscd with the virtual reader and the card ----
# Only one pcscd can run on the machine: wait a while for another one to finish.
for i in $(seq 60); do
  if "$root/scripts/virtual-card.sh" start "$tmp/vcard" 2>"$tmp/vcard.err"; then
    vcard_started=1
    break
  fi
  [ "$i" -eq 1 ] && echo "demo: $(cat "$tmp/vcard.err"); waiting up to 60 s" >&2
  sleep 1
done
[ "$vcard_started" -eq 1 ] || { cat "$tmp/vcard.err" >&2; exit 1; }
"$root/scripts/virtual-card.sh" insert "$tmp/vcard" "$atr"

# ---- the program's settings folder and runtime folders, inside the demo folder ----
export XDG_CONFIG_HOME=$demo/config
export XDG_RUNTIME_DIR=$tmp/xdg-run
export TMPDIR=$tmp/tmp
mkdir -p "$XDG_CONFIG_HOME/ZeltaSign" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
table=$XDG_CONFIG_HOME/ZeltaSign/ATR.TXT
[ -e "$table" ] || cp "$root/resources/atr/ATR.TXT" "$table"
if ! grep -q "^$atr;" "$table"; then
  [ -z "$(tail -c1 "$table")" ] || printf '\r\n' >>"$table"
  printf '%s;%s\r\n' "$atr" "$module" >>"$table"
fi

built_url=$(sed -n 's/^ZS_SERVICES_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
built_ca=$(sed -n 's/^ZS_EXTRA_CA_BUNDLE:STRING=//p' "$build/CMakeCache.txt")
override=()
if [ "$built_url" != "$archive_url" ] || [ "$built_ca" != "$demo/services-ca.pem" ]; then
  if [ "$gui" -eq 1 ]; then
    echo "demo: $build was not built for $archive_url and $demo/services-ca.pem" >&2
    exit 1
  fi
  override=(--archive-url "$archive_url" --ca-file "$demo/services-ca.pem")
fi
driver_args=(--user "$archive_user" --password-file "$demo/archive-password"
  --otp-file "$demo/archive-otp" --pin-file "$demo/pin" --cert-subject "$signer" "${override[@]}")

failures=0
fail() {
  echo "   FAILED: $*"
  failures=$((failures + 1))
}

# The driver without a display; the offscreen platform's notes about window hints are noise.
# Bounded: a program that waits for an answer nobody gives must not hang the demo.
run_driver() {
  local status=0
  QT_QPA_PLATFORM=offscreen timeout -k 10 "${ZS_DEMO_DRIVER_TIMEOUT:-240}" "$driver" "$@" \
    2> >(grep -v -E "^This plugin does not support" >&2) || status=$?
  [ "$status" -ne 124 ] || echo "demo: the program did not finish in time" >&2
  return "$status"
}

out=$demo/out
rm -rf "$out"
mkdir -p "$out"
cp "${samples[@]}" "$out/"
copies=()
for f in "${samples[@]}"; do
  copies+=("$out/$(basename "$f")")
done

echo
echo "== Services on 127.0.0.1: archive $archive_url, remote signing $remote_url"
echo "== Smart card: virtual reader \"ZeltaSign Virtual Reader 0\", ATR $atr -> SoftHSM2 token"
echo "   \"ZeltaSign Demo\", $(openssl x509 -in "$demo/token/ZeltaSign_Demo.pem" -noout -subject)"
echo "== Settings folder: $XDG_CONFIG_HOME/ZeltaSign"
echo
echo "== Start-up of the program: card detection, signature configuration, archive login"
run_driver --configure-only "${driver_args[@]}"

if [ "$gui" -eq 1 ]; then
  cat <<TEXT

== The desktop program is starting. To sign:
   1. the first toolbar button ("Seleziona i file da firmare", or File menu): choose the PDFs
      in $out
   2. the mode is "Zelta" (menu TipoFirma); tick the box "Dichiaro di aver preso visione..."
      and press "Firma i file selezionati"
   3. type the card's PIN: it is in $demo/pin (owner-only; read it with cat in a terminal)
   4. in the placement dialog keep the proposed place or drag the stamp, then confirm
   Each NAME_Signed.pdf is written beside its original; the row's button "Visualizza file
   firmato" shows the stamp (seal, signer, QR code). The encrypted copies go to the local
   archive (listed when you close the program).
   Remote signing (SetUp > "Configurazione Firma Digitale", remote tab): user $remote_user,
   password in $remote/password, OTP in $remote/otp.
   Close the program to stop the demo's services.
TEXT
  "$app" || true
  # What the user signed, checked as the headless run checks it.
  for signed in "$out"/*_Signed.pdf; do
    [ -e "$signed" ] || continue
    printf 'signed\t%s\t%s\t\n' "${signed%_Signed.pdf}.pdf" "$signed" >>"$tmp/manifest"
  done
  [ -s "$tmp/manifest" ] || { echo "No file was signed."; exit 0; }
else
  echo
  echo "== The batch: Zelta mode, visible stamp with seal, signer text and QR code, archive upload"
  run_driver "${driver_args[@]}" --manifest "$tmp/manifest" "${copies[@]}" ||
    fail "the batch did not sign every file"
fi

# The signature's CMS and the bytes it covers, from the last /ByteRange of the file.
check_cms() {
  local pdf=$1 der=$tmp/sig.der content=$tmp/signed.bin
  read -r a b c d < <(perl -0777 -ne \
    'my @r; while (/\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]/g) { @r = ($1,$2,$3,$4) } print "@r\n"' "$pdf")
  [ -n "${d:-}" ] || return 1
  perl -0777 -ne "print pack('H*', substr(\$_, $b + 1, $c - $b - 2))" "$pdf" >"$der"
  { head -c "$b" "$pdf"; tail -c +"$((c + 1))" "$pdf" | head -c "$d"; } >"$content"
  openssl cms -verify -binary -inform DER -in "$der" -content "$content" \
    -CAfile "$demo/token/ca.pem" -purpose any -out /dev/null 2>"$tmp/cms.err"
}

if [ -s "$tmp/manifest" ] || [ "$gui" -eq 0 ]; then
  [ -s "$tmp/manifest" ] || fail "the batch left no result"
  echo
  echo "== Validation of each signed copy"
  while IFS=$'\t' read -r result source signed qr; do
    [ "$result" = signed ] || { fail "$(basename "$source") was not signed"; continue; }
    echo "-- $(basename "$signed")"
    pdfsig "$signed" 2>&1 | grep -E "^Signature #|Field Name|is not signed|Signer Certificate Common Name|Signing Time|Signature Validation|Total document signed|not total" |
      sed 's/^/   /'
    pdfsig "$signed" 2>&1 | grep -q "Signature Validation: Signature is Valid." || fail "pdfsig"
    if qpdf --check "$signed" >"$tmp/qpdf.out" 2>&1; then
      echo "   qpdf --check: $(grep -m1 -E "^No syntax" "$tmp/qpdf.out" | sed 's/;.*//')"
    else
      fail "qpdf --check: $(tail -1 "$tmp/qpdf.out")"
    fi
    if check_cms "$signed"; then
      echo "   openssl cms -verify: Verification successful (signer chain: the token's CA)"
    else
      fail "openssl cms -verify: $(cat "$tmp/cms.err" 2>/dev/null)"
    fi
    [ "$gui" -eq 1 ] || [ -n "$qr" ] || fail "no QR code text for $(basename "$source")"
  done <"$tmp/manifest"

  echo
  echo "== What the archive stored (id, user, file, size, stored copy, received)"
  "$archive_svc" list --data "$demo/archive" >"$tmp/list"
  cut -f1,2,3,7,8,9 "$tmp/list" | sed 's/^/   /'

  # The first signed file with a QR code: the code read off its rendered pages, and its latest
  # archived copy decrypted with the key the QR text carries.
  shown=0
  while IFS=$'\t' read -r result source signed made; do
    [ "$result" = signed ] || continue
    rm -rf "$tmp/pages"
    mkdir -p "$tmp/pages"
    pdftoppm -png -r 300 "$signed" "$tmp/pages/page"
    qr=""
    for page in "$tmp/pages"/page*.png; do
      qr=$(zbarimg -q --raw "$page" 2>/dev/null || true)
      [ -z "$qr" ] || break
    done
    if [ -z "$qr" ]; then
      # Only the Zelta mode prints a QR code; the headless batch always uses it.
      [ "$gui" -eq 1 ] || fail "no QR code could be read on the pages of $(basename "$signed")"
      continue
    fi
    shown=1
    number=$(basename "$page" .png | sed 's/^page-0*//')
    picture=${signed%.pdf}-stamp.png
    pdftoppm -png -r 80 -f "$number" -l "$number" -singlefile "$signed" "${picture%.png}"
    echo
    echo "== The stamp on page $number of $(basename "$signed"): $picture"
    echo "   QR code read from the page: ${qr%%;SQ:*} (then the digest and the document key)"
    if [ -n "$made" ] && [ "$qr" != "$made" ]; then
      fail "the QR code on the page is not the text the program made"
    fi
    rest=${qr#*;SQ:0306;}
    rest=${rest#*;}
    key=$(printf '%s' "${rest%%;*}" | base64 -d 2>/dev/null | od -An -tx1 | tr -d ' \n')
    stored=$(awk -F'\t' -v u="$archive_user" -v f="$(basename "$source")" \
      '$2 == u && $3 == f { p = $8 } END { print p }' "$tmp/list")
    echo
    echo "== The archived copy of $(basename "$source"), decrypted with the key in its QR code"
    if [ -z "$stored" ] || [ ! -f "$stored" ]; then
      fail "no archived copy of $(basename "$source")"
    elif [ ${#key} -ne 64 ]; then
      fail "no AES-256 key in the QR text"
    else
      # AES-256-CBC, zero IV, a first block of random bytes before the document.
      openssl enc -d -aes-256-cbc -K "$key" -iv 00000000000000000000000000000000 -in "$stored" |
        tail -c +17 >"$tmp/decrypted.pdf"
      if cmp -s "$tmp/decrypted.pdf" "$signed"; then
        echo "   $stored"
        echo "   decrypts to exactly $(basename "$signed") ($(stat -c %s "$signed") bytes)"
      else
        fail "the archived copy does not decrypt to $(basename "$signed")"
      fi
    fi
    break
  done <"$tmp/manifest"
  [ "$shown" -eq 1 ] || echo "(no file was signed in Zelta mode: no QR code, nothing archived)"
  changed=0
  for f in "${samples[@]}"; do
    cmp -s "$f" "$out/$(basename "$f")" || { fail "$out/$(basename "$f") was changed"; changed=1; }
  done
  echo
  echo "Signed copies are in $out$([ "$changed" -eq 1 ] || echo "; the originals are unchanged")."
fi

[ "$failures" -eq 0 ] || { echo "demo: $failures check(s) failed" >&2; exit 1; }
