#!/usr/bin/env bash
# setup.sh - install what building and testing vrk needs on Debian 12 (idempotent)
set -euo pipefail

# The extractor's other Linux CPUs: each cross compiler with its musl
# (multiarch musl-dev:ARCH, except riscv64: see below), run by qemu-user.
cross_arches=(i386 arm64 armhf ppc64el s390x)
packages=(
  cmake g++ gcc make clang libclang-rt-14-dev   # compilers, libFuzzer and sanitizer runtimes
  musl-tools musl-dev                           # the static extractor stub
  libgtest-dev libgmock-dev libbenchmark-dev    # tests and benchmarks
  nlohmann-json3-dev                            # the tests' JSON parser (vrk list --json)
  libcli11-dev                                  # the vrk command line
  liblzma-dev libarchive-dev                    # the LZMA encoder (and reference decoder in tests), the tar writer
  ncompress hyperfine                           # benchmark peers and timing
  dosbox                                        # the MS-DOS extractor's tests
  shellcheck python3
  g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf   # cc1plus: the core is C++
  g++-powerpc64le-linux-gnu g++-s390x-linux-gnu g++-riscv64-linux-gnu
  qemu-user-static                              # runs the other CPUs' stubs in the tests
  g++-mingw-w64-x86-64 wine64                   # the Windows stub and its tests
  osslsigncode openssl                          # signed Windows files in the tests (Authenticode)
  g++-mingw-w64-i686 wine32:i386                # the 32-bit Windows stub and its tests (32-bit wine)
)
for a in "${cross_arches[@]}"; do packages+=("musl-dev:$a"); done

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  known=$(dpkg --print-foreign-architectures)
  for a in "${cross_arches[@]}"; do
    grep -qx "$a" <<<"$known" || $sudo dpkg --add-architecture "$a"
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Two musl builds that Debian 12 lacks, each from Debian's own source
# package (musl 1.2.3, the version of every other CPU's musl-dev) into
# /usr/local, laid out as musl-dev lays out the others, with its specs file:
# riscv64, which Debian 12 has no musl for, and ARMv6 (the Raspberry Pi 1
# and Zero), for which the armhf musl-dev is no use: it is ARMv7 Thumb-2
# code. About 25 s each, once.
musl_source=
build_musl() {  # build_musl TRIPLET CROSS-PREFIX CFLAGS
  local triplet=$1 cross=$2 cflags=$3
  local libdir=/usr/local/lib/$triplet
  [ -f "$libdir/musl-gcc.specs" ] && [ -f "$libdir/libc.a" ] && return
  echo "setup: building musl for $triplet from Debian's source package"
  if [ -z "$musl_source" ]; then
    local sources=/etc/apt/sources.list.d/vrk-deb-src.sources
    if ! apt-get source --print-uris musl >/dev/null 2>&1; then
      # The first entry of the system's own list, for source packages of the
      # release (no host is named here: the list already has it).
      awk 'BEGIN { RS = ""; FS = "\n" }
           NR == 1 { for (i = 1; i <= NF; i++) { l = $i
                       if (l ~ /^#/) continue
                       if (l ~ /^Types:/) l = "Types: deb-src"
                       if (l ~ /^Suites:/) l = "Suites: bookworm"
                       print l } }' /etc/apt/sources.list.d/debian.sources | $sudo tee "$sources" >/dev/null
      $sudo apt-get update -qq
    fi
    musl_source=$(mktemp -d)
    trap 'rm -rf "$musl_source"' EXIT
    (cd "$musl_source" && apt-get source -qq --download-only musl 2>/dev/null)
  fi
  local work="$musl_source/$triplet"
  mkdir -p "$work"
  tar -xzf "$musl_source"/musl_*.orig.tar.gz -C "$work"
  # The wrapper script goes beside the library, never onto PATH, where it
  # would take the place of the host's musl-gcc.
  if ! (cd "$work"/musl-*/ &&
        ./configure --prefix=/usr/local --libdir="$libdir" --includedir="/usr/local/include/$triplet" \
          --bindir="$libdir/bin" --host="$cross" --enable-wrapper=gcc --disable-shared \
          CROSS_COMPILE="$cross-" CFLAGS="$cflags" &&
        make -j"$(nproc)" && $sudo make install) >"$work/build.log" 2>&1; then
    tail -20 "$work/build.log" >&2
    echo "setup: building musl for $triplet failed" >&2
    exit 1
  fi
}

build_musl riscv64-linux-musl riscv64-linux-gnu ""
# The flags of 32-bit Raspberry Pi OS: ARMv6 in ARM mode, VFPv2, hard-float
# calls. Its specs file links neither gcc's crtbegin and crtend (the stub
# needs neither) nor libgcc, all ARMv7 Thumb-2 code in the armhf compiler,
# which an ARM1176 cannot run: the stub brings its division helpers
# (src/platform/linux/arm_division.cpp), and a link that needs more fails.
armv6_libdir=/usr/local/lib/armv6-linux-musleabihf
if [ ! -f "$armv6_libdir/musl-gcc.specs" ] || grep -q 'crtbeginS\|libgcc\.a' "$armv6_libdir/musl-gcc.specs"; then
  build_musl armv6-linux-musleabihf arm-linux-gnueabihf "-march=armv6+fp -mfpu=vfp -mfloat-abi=hard -marm"
  $sudo sed -i -e 's/ crtbeginS\.o%s//; s/^crtendS\.o%s //; s/^libgcc\.a%s .*$//' "$armv6_libdir/musl-gcc.specs"
fi
