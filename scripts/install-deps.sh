#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent and non-interactive; quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev time ccache
  # user interface, rendering, QR codes
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-image-formats-plugins libgl-dev libzint-dev
  # the MIME database (which application opens a file's type)
  shared-mime-info
  # crypto, network, compression
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev
  # smart cards and tokens
  libpcsclite-dev pcscd vsmartcard-vpcd libp11-kit-dev softhsm2 opensc
  # support libraries
  libspdlog-dev libfmt-dev nlohmann-json3-dev libpugixml-dev libsimpleini-dev libcpp-httplib-dev
  # validators, display and fonts for tests
  poppler-utils qpdf xvfb xauth fonts-dejavu-core zbar-tools libnss3-tools
  # local archive service store
  libsqlite3-dev sqlite3
  # tests
  googletest libgtest-dev libgmock-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
