#!/usr/bin/env bash
# The main job: installs what is missing, builds the desktop program for the demo's local
# services, and shows it doing its work: the local archive service and the remote signing
# service on 127.0.0.1, a pcscd with the virtual reader holding a card whose ATR leads to the
# demo SoftHSM2 token, and the program with its settings folder in .demo/config.
#
#   scripts/demo.sh [--gui|--headless]
#
# With a display (DISPLAY or WAYLAND_DISPLAY set, not in CI nor over ssh) the desktop program
# opens for you to add the sample files, sign them with the card's PIN, see the stamp and QR
# code, and find the encrypted copies in the local archive. Without one, the same program runs
# offscreen: its batch signs every sample in Zelta mode with the visible stamp and uploads the
# encrypted copies; each signed copy is then validated (pdfsig, qpdf --check, openssl cms
# -verify), the archive's list is shown and one archived copy is decrypted with the key of its
# QR code. --gui or --headless chooses explicitly.
#
# The program's service addresses are build settings, so the demo build is made for fixed
# loopback ports: ZS_DEMO_ARCHIVE_PORT (47443) and ZS_DEMO_REMOTE_PORT (47444); the demo stops
# with a clear message when one is taken. TLS stays verified: the build trusts the services'
# own test CAs through .demo/services-ca.pem.
#
# Everything lives in .demo/ (ignored by git): the token, the archive and remote signing data
# and their random secrets (owner-only files, made on the first run and reused), the settings
# folder; .demo/out/ is made afresh on every run. Every process the demo starts is stopped at
# its end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=
case ${1:-} in
  --gui) mode=gui ;;
  --headless) mode=headless ;;
  "") ;;
  *) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
if [ -z "$mode" ]; then
  mode=headless
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CI:-}" ] && [ -z "${SSH_CONNECTION:-}" ]; then
    mode=gui
  fi
fi

archive_port=${ZS_DEMO_ARCHIVE_PORT:-47443}
remote_port=${ZS_DEMO_REMOTE_PORT:-47444}
demo=$root/.demo
mkdir -p "$demo"
chmod 700 "$demo"

scripts/install-deps.sh
cmake -S . -B build/demo -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZS_BUILD_TESTS=OFF \
  -DZS_SERVICES_BASE_URL="https://127.0.0.1:$archive_port" \
  -DZS_REMOTE_SIGN_URL="https://127.0.0.1:$remote_port/ArubaSignService/ArubaSignService" \
  -DZS_EXTRA_CA_BUNDLE="$demo/services-ca.pem" >/dev/null
cmake --build build/demo -j "$(nproc)" --target zeltasign zeltasign-demo-driver \
  zeltasign-archive-service zeltasign-remote-sign-service zs_vreader

args=(build/demo "$demo" --archive-port "$archive_port" --remote-port "$remote_port")
[ "$mode" = gui ] && args+=(--gui)
exec tools/demo/demo-run.sh "${args[@]}"
