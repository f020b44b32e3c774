#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent and quiet when everything is already there.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  clang clang-tidy clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3
  libsystemd-dev dbus-daemon
  systemd  # busctl, for the bus introspection tests
  qt6-base-dev qt6-qpa-plugins  # the server's window (offscreen in tests and services)
  libpam0g-dev  # the service account check
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
