#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Hottelune needs on a Debian 12 machine (as root, or with sudo), then configures
# and builds it. Usage: scripts/setup.sh BUILD_DIR [extra CMake arguments...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:?usage: setup.sh BUILD_DIR [cmake args...]}
shift

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libcpp-httplib-dev libgtest-dev
  libboost-dev libsqlite3-dev zlib1g-dev libicu-dev python3 python3-aiosmtpd
  libpq-dev postgresql libsodium-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11
  webkit2gtk-driver xvfb xauth xdotool x11-utils
  chromium chromium-driver
  desktop-file-utils appstream
  clang-format
  sqlite3
  fonts-noto-color-emoji fonts-droid-fallback
  imagemagick librsvg2-bin
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "==> Installing system packages: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm packages, exactly as the lockfile says; skipped when the lockfile has not changed since.
stamp="$root/interface/node_modules/.hottelune-lock"
lock_sum=$(sha256sum "$root/interface/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  echo "==> Installing npm packages"
  (cd "$root/interface" && npm ci --no-audit --no-fund)
  echo "$lock_sum" > "$stamp"
fi
# The whole-application tests under tests/e2e import the same packages (webdriverio, vitest):
# Node finds them by walking up from the test files, so the repository root links to them.
ln -sfn interface/node_modules "$root/node_modules"

echo "==> Building in $build_dir"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
