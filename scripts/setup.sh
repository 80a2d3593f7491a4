#!/usr/bin/env bash
# Installs everything the build, the tests and the host need on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev googletest libbenchmark-dev
  libasio-dev nlohmann-json3-dev libssl-dev openssl libicu-dev
  libavahi-client-dev avahi-daemon avahi-utils dbus
  libavcodec-dev libavutil-dev libswscale-dev libfdk-aac-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-xtest0-dev libxcb-randr0-dev
  libxcb-screensaver0-dev libxcb-dpms0-dev gnome-keyring
  libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev libxcb-xinput-dev xkb-data x11-xkb-utils
  libpulse-dev pulseaudio
  libsystemd-dev libsecret-1-dev libglib2.0-dev librsvg2-dev qt6-base-dev libqrencode-dev
  libpq-dev postgresql xvfb xauth
  qt6-image-formats-plugins fonts-dejavu-core gsettings-desktop-schemas
  ffmpeg x11-utils x11-xserver-utils x11-apps imagemagick trayer xdotool iproute2 xclip zbar-tools
  nftables coturn
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The AAC-ELD codec lives in Debian's non-free component.
f=/etc/apt/sources.list.d/debian.sources
if [ -f "$f" ]; then sed -i -E '/^Components:/{/ non-free( |$)/!s/$/ non-free/}' "$f"; fi
f=/etc/apt/sources.list
if [ -f "$f" ]; then sed -i -E '/^deb /{/ non-free( |$)/!s/$/ non-free/}' "$f"; fi

apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
