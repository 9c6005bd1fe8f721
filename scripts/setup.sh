#!/usr/bin/env bash
# Installs what the build, the tests and the demonstration need, when it is
# missing (Debian 12, as root or through sudo).  Idempotent and quick when
# everything is there.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev
          openjdk-17-jdk-headless junit5 liblog4cxx-dev libusb-1.0-0-dev
          python3 python3-numpy python3-scipy
          libpam0g-dev libpam-wrapper libsystemd-dev python3-dbusmock dbus-daemon locales
          pkg-config umockdev libumockdev-dev clang-14 libclang-rt-14-dev clang-format-14)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
