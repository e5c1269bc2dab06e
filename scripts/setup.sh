#!/usr/bin/env bash
# Installs, with apt-get and only when missing, every Debian package that the
# build and the tests need. Run as root (or through sudo) on Debian 12.
set -euo pipefail

native=(cmake make g++ pkg-config python3 git
        libgtest-dev libgmock-dev googletest libbenchmark-dev
        libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev libdeflate-dev
        libcairo2-dev libfontconfig-dev libfreetype-dev fonts-liberation fonts-dejavu-core)
# Independent strict readers of what the component writes.
readers=(pngcheck jpeginfo libjpeg-turbo-progs python3-pil)
# The guide: Markdown to HTML (and, through the same tree, plain text) at package time.
guide=(python3-markdown)
# The reference program the PNG save's benchmarks compare with (docs/BENCHMARKS.md).
bench=(graphicsmagick)
fuzz=(clang libclang-rt-dev)   # libFuzzer and the sanitizers' runtimes for clang
win32=(g++-mingw-w64-i686 nasm libz-mingw-w64-dev dpkg-dev wine wine32:i386 locales)

sudo_=()
if [ "$(id -u)" -ne 0 ]; then sudo_=(sudo); fi

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || out+=("$p")
  done
  if [ "${#out[@]}" -gt 0 ]; then printf '%s\n' "${out[@]}"; fi
}

# i386 for wine32, and the source entries for the Windows codec builds.
changed=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (for wine32)"
  "${sudo_[@]}" dpkg --add-architecture i386
  changed=1
fi
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  if grep -q '^Types: deb$' /etc/apt/sources.list.d/debian.sources; then
    echo "setup: enabling Debian source packages (deb-src)"
    "${sudo_[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    changed=1
  fi
elif [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
  echo "setup: enabling Debian source packages (deb-src)"
  grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | "${sudo_[@]}" tee -a /etc/apt/sources.list >/dev/null
  changed=1
fi

mapfile -t todo < <(missing "${native[@]}" "${readers[@]}" "${guide[@]}" "${bench[@]}" "${fuzz[@]}" "${win32[@]}")
srcs_ready=1
apt-cache showsrc giflib >/dev/null 2>&1 || srcs_ready=0
if [ "${#todo[@]}" -gt 0 ] || [ "$changed" -eq 1 ] || [ "$srcs_ready" -eq 0 ]; then
  echo "setup: apt-get update"
  "${sudo_[@]}" apt-get update -qq
fi
if [ "${#todo[@]}" -gt 0 ]; then
  echo "setup: installing ${todo[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${todo[@]}" >/dev/null
fi

# The Russian locale, for running the Windows build under the 1251 code page.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  echo "setup: generating the ru_RU.UTF-8 locale"
  "${sudo_[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || true
fi
echo "setup: all packages present"
