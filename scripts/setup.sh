#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the
# benchmarks need. Idempotent: when everything is present it only checks and
# returns in about a second. Installing needs root: run it as root or as a
# user who may use sudo. An ordinary user without sudo gets the list of what is
# missing and the one command that installs it (exit code 3); with nothing
# missing, nobody needs root.
set -euo pipefail

PACKAGES=(
  # native build
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev zlib1g-dev libarchive-dev libbz2-dev liblzma-dev libpugixml-dev libssl-dev
  libfreetype-dev libfontconfig-dev libx11-dev libxext-dev libstb-dev libsodium-dev
  libgtest-dev googletest
  fonts-wqy-microhei locales ca-certificates
  # skin archive
  7zip
  # servers and tools used by tests, the demo and the benchmarks
  nginx-light python3 curl aria2 minisign xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick bc time
  # sanitizer builds and fuzzing (libFuzzer comes with clang's runtime
  # libraries; llvm gives the symbolizer for readable reports)
  clang libclang-rt-14-dev llvm
  # the loaded runs of the suite
  stress-ng
  # signing the Windows installer, and the test certificates (code signing, TLS)
  osslsigncode openssl
  # Windows target
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev
  # libsodium's Debian source needs its configure script made
  autoconf automake libtool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Chinese file names and fallback fonts need a generated zh_CN.UTF-8 locale.
need_locale=0
locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$' || need_locale=1

[ ${#missing[@]} -eq 0 ] && [ $need_locale -eq 0 ] && exit 0

# Root, or sudo that works here (without a password, or with a terminal to
# ask for one); anything else is told what to run.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    SUDO="sudo"
  else
    echo "setup: this needs root, and $(id -un) has no usable sudo." >&2
    if [ ${#missing[@]} -gt 0 ]; then
      echo "setup: missing Debian packages: ${missing[*]}" >&2
      echo "setup: ask someone with root to run:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    fi
    if [ $need_locale -eq 1 ]; then
      echo "setup: the zh_CN.UTF-8 locale is missing; as root:" >&2
      echo "  sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen && locale-gen" >&2
    fi
    echo "setup: then run this command again." >&2
    exit 3
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ $need_locale -eq 1 ]; then
  $SUDO sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
