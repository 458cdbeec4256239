#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Inkslate needs.
# Idempotent: runs apt-get only when a package is missing, and `apt-get update` at most once.
# `--server`: only what building and running the sync service alone needs (no Qt, no desktop).
set -euo pipefail

server_packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libssl-dev nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libpq-dev
  # the service's event-driven HTTP layer (Beast over Asio, header-only) and its password hashing
  libboost1.81-dev libsodium-dev
  # the sign-in check fetches the OpenID providers' keys over HTTPS
  ca-certificates
)

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev systemd
  # real technical Markdown (the Node.js API reference) that the codec benchmark reads
  nodejs-doc
  # engine and notes core
  zlib1g-dev libssl-dev libicu-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev nlohmann-json3-dev libgumbo-dev libexpat1-dev
  # sync and application
  qt6-base-dev qt6-base-dev-tools libgl-dev qcoro-qt6-dev libcpp-httplib-dev libsecret-1-dev
  qt6-image-formats-plugins qt6-gtk-platformtheme
  libxcb1-dev libxcb-keysyms1-dev libxkbcommon-dev fonts-dejavu-core
  # screenshots that show CJK, emoji and right-to-left text
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # the sync service's databases: SQLite, and PostgreSQL (the server for its tests' private clusters)
  libsqlite3-dev libpq-dev postgresql libboost1.81-dev libsodium-dev
  # the service's sign-in page driven in a real browser
  chromium chromium-driver python3-selenium
  # test services: an X server, a session bus and a Secret Service
  xvfb xauth dbus dbus-x11 gnome-keyring
  # the real-window test: a window manager and synthetic key presses
  openbox libxcb-xtest0-dev
  # the two-computers test presses buttons over the accessibility bus
  at-spi2-core
  # the browser hands the sign-in callback back through a URL-scheme handler
  xdg-utils
  # the installed desktop entry and icons: PNG sizes rendered from the SVG, the entry checked
  librsvg2-bin desktop-file-utils
)

case "${1:-}" in
  --server) packages=("${server_packages[@]}") ;;
  "") packages+=(ca-certificates) ;;
  *) echo "usage: $0 [--server]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
