#!/usr/bin/env bash
# Creates a SoftHSM2 test token holding an Italian-style signing certificate.
#
#   scripts/make-token.sh DIR [--always-auth] [--label TEXT] [--pin PIN] [--so-pin PIN]
#                             [--cn "SURNAME NAME"] [--cf TINIT-...] [--key rsa|ec:P-256|ec:P-384]
#
# DIR          folder that receives softhsm2.conf (token store in DIR/tokens), the test CA
#              (DIR/ca.pem) and, per token, the signer certificate (DIR/<label>.pem, with
#              spaces turned into '_') and the extra certificate (DIR/<label>-extra.pem).
# --always-auth  the private key carries CKA_ALWAYS_AUTHENTICATE (a login per signature).
# --label      token label               (else $ZS_TOKEN_LABEL, else "ZeltaSign Test")
# --pin        user PIN                  (else $ZS_TOKEN_PIN; required)
# --so-pin     security officer PIN      (else $ZS_TOKEN_SO_PIN; required)
# --cn, --cf   signer's common name and serialNumber
#              (defaults "ROSSI MARIO", "TINIT-RSSMRA80A01H501U")
# --key        the signer's key: rsa (RSA-2048, the default) or an EC key on curve P-256 or
#              P-384
#
# The token holds the signer's private key (RSA-2048 unless --key says otherwise), its public key and its certificate (C=IT,
# O=NON PRESENTE, CN, serialNumber, key usage non-repudiation, issued by the test CA), all
# with CKA_ID 01, followed by a second certificate (CKA_ID 02) that has no private key.
# Running it again with the same DIR and label leaves the existing token as it is; several
# labels may share one DIR. The only line on standard output is the SOFTHSM2_CONF path:
#   export SOFTHSM2_CONF=$(scripts/make-token.sh /tmp/tok --pin 1234 --so-pin 12345678)
# PINs reach the SoftHSM tools as arguments: use test values only.
set -euo pipefail

usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] || usage
dir=$1
shift
always_auth=0
label=${ZS_TOKEN_LABEL:-ZeltaSign Test}
pin=${ZS_TOKEN_PIN:-}
so_pin=${ZS_TOKEN_SO_PIN:-}
cn="ROSSI MARIO"
cf="TINIT-RSSMRA80A01H501U"
key_type=rsa
while [ $# -gt 0 ]; do
  case $1 in
    --always-auth) always_auth=1 ;;
    --label) label=$2; shift ;;
    --pin) pin=$2; shift ;;
    --so-pin) so_pin=$2; shift ;;
    --cn) cn=$2; shift ;;
    --cf) cf=$2; shift ;;
    --key) key_type=$2; shift ;;
    *) usage ;;
  esac
  shift
done
case $key_type in
  rsa | ec:P-256 | ec:P-384) ;;
  *) echo "make-token: --key takes rsa, ec:P-256 or ec:P-384" >&2; exit 2 ;;
esac
[ -n "$pin" ] && [ -n "$so_pin" ] || { echo "make-token: a user PIN and an SO PIN are required" >&2; exit 2; }

module=${ZS_PKCS11_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
for tool in softhsm2-util pkcs11-tool openssl; do
  command -v "$tool" >/dev/null || { echo "make-token: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$dir/tokens"
dir=$(cd "$dir" && pwd)
conf="$dir/softhsm2.conf"
if [ ! -f "$conf" ]; then
  cat >"$conf.tmp" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
  mv "$conf.tmp" "$conf"
fi
export SOFTHSM2_CONF=$conf

slug=${label// /_}
done_mark="$dir/.$slug.done"
token_exists() { softhsm2-util --show-slots 2>/dev/null | grep -Eq "^ *Label: *${label}[[:space:]]*$"; }

if [ -f "$done_mark" ] && token_exists; then
  echo "$conf"
  exit 0
fi
# A token left half-made by an interrupted run is made again from scratch.
if token_exists; then
  softhsm2-util --delete-token --token "$label" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Test CA shared by every token in DIR.
if [ ! -f "$dir/ca.pem" ] || [ ! -f "$dir/ca.key" ]; then
  openssl genrsa -out "$work/ca.key" 2048 2>/dev/null
  openssl req -x509 -new -key "$work/ca.key" -days 3650 -set_serial 1 \
    -subj "/C=IT/O=ZeltaSign Test CA/CN=ZeltaSign Test Qualified CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$work/ca.pem"
  mv "$work/ca.key" "$dir/ca.key"
  mv "$work/ca.pem" "$dir/ca.pem"
fi

cat >"$work/ext.cnf" <<EXT
[zs_signer]
basicConstraints=CA:FALSE
keyUsage=critical,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT

# issue NAME CN CF [KEY]: key in $work/NAME.key, certificate in $work/NAME.pem and .der
issue() {
  local name=$1 subj_cn=$2 subj_cf=$3 kind=${4:-rsa}
  if [ "$kind" = rsa ]; then
    openssl genrsa -out "$work/$name.key" 2048 2>/dev/null
  else
    openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${kind#ec:}" \
      -out "$work/$name.key" 2>/dev/null
  fi
  openssl req -new -key "$work/$name.key" -out "$work/$name.csr" \
    -subj "/C=IT/O=NON PRESENTE/CN=$subj_cn/serialNumber=$subj_cf"
  openssl x509 -req -in "$work/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -days 3650 \
    -set_serial "0x7$(openssl rand -hex 15)" -extfile "$work/ext.cnf" -extensions zs_signer \
    -out "$work/$name.pem" 2>/dev/null
  openssl x509 -in "$work/$name.pem" -outform DER -out "$work/$name.der"
}
issue signer "$cn" "$cf" "$key_type"
issue extra "VERDI LUCA" "TINIT-VRDLCU75D12L219Y"
openssl pkcs8 -topk8 -nocrypt -in "$work/signer.key" -outform DER -out "$work/signer.p8"
openssl pkey -in "$work/signer.key" -pubout -outform DER -out "$work/signer.pub"

softhsm2-util --init-token --free --label "$label" --so-pin "$so_pin" --pin "$pin" >/dev/null

p11() { pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" "$@" >/dev/null; }
auth=()
[ "$always_auth" = 1 ] && auth=(--always-auth)
p11 --write-object "$work/signer.p8" --type privkey --id 01 --label "$cn" --usage-sign \
  --sensitive --private "${auth[@]}"
p11 --write-object "$work/signer.pub" --type pubkey --id 01 --label "$cn"
p11 --write-object "$work/signer.der" --type cert --id 01 --label "$cn"
p11 --write-object "$work/extra.der" --type cert --id 02 --label "VERDI LUCA"

cp "$work/signer.pem" "$dir/$slug.pem"
cp "$work/extra.pem" "$dir/$slug-extra.pem"
touch "$done_mark"
echo "$conf"
