#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# but only those that are missing. Runs as root (apt-get). clang and its
# runtime libraries (libFuzzer, sanitizers) build the fuzz targets of
# tests/fuzz.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config ccache
  # The linker of every build (cmake/speed.cmake): less than half the time
  # of the default one.
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libcpp-httplib-dev libboost-dev libstb-dev libqrencode-dev
  libzip-dev libexpat1-dev libsodium-dev zlib1g-dev libzstd-dev
  # The client's tests send brotli-encoded replies.
  libbrotli-dev
  tcl8.6-dev tk8.6-dev tcl-dev tk-dev
  libx11-dev libxtst-dev xvfb xauth fonts-noto-cjk libfontconfig-dev xdg-utils
  # Emoji in buyers' messages: Tk draws through Xft, which (2.3.5 and later)
  # draws the colour emoji font, up to Unicode 15.0; Symbola, black and
  # white, still covers other symbols.
  fonts-noto-color-emoji fonts-symbola
  # The screen tests run the windows under a window manager too, as a
  # seller's desktop has one (title bars, borders, a work area).
  openbox
  chromium chromium-driver zbar-tools curl
  openssl libssl-dev
  clang libclang-rt-14-dev
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The dashboard's charting library comes from the npm registry; Node.js may
# already be on the machine outside Debian's packages.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi
