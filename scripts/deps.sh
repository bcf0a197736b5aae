#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev g++-mingw-w64-i686)
# Wine runs the Win32 tests in a 32-bit prefix.
packages+=(wine wine64 wine32:i386)
# libFuzzer and its sanitizers for the fuzz targets.
packages+=(clang-14 libclang-rt-14-dev)
# The import check (objdump), the .deb's dependencies (dpkg-shlibdeps) and the
# install test's C programs.
packages+=(binutils-mingw-w64-i686 dpkg-dev gcc pkg-config)
# vidid serve, the Modbus TCP gateway, on libmodbus; its tests' clients.
packages+=(libmodbus-dev mbpoll python3-pymodbus)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages: ${missing[*]}; install them (as root: apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386 || { echo "deps: dpkg --add-architecture i386 failed" >&2; exit 1; }
fi
apt-get update -qq || { echo "deps: apt-get update failed" >&2; exit 1; }
# With recommends, as Wine's 32-bit prefix needs some of them.
apt-get install -y -qq "${missing[@]}" >/dev/null ||
  { echo "deps: apt-get install ${missing[*]} failed" >&2; exit 1; }
