#!/usr/bin/env bash
# Installs the Debian 12 packages Quillbox needs to build, run, package and test, skipping those
# present.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang-format-14
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  libglib2.0-dev
  libsqlite3-dev
  libpq-dev postgresql-15 pgbouncer
  openssl
  fontconfig fonts-liberation2
  xdg-utils
  poppler-utils xvfb xauth
  desktop-file-utils appstream lintian
  openbox x11-utils xdotool imagemagick
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
