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

# Debian 12 has no musl for riscv64: build it once from Debian's own source
# package (musl 1.2.3, the version of every other CPU's musl-dev) into
# /usr/local, laid out as musl-dev lays out the others, with its specs file.
riscv_musl=/usr/local/lib/riscv64-linux-musl
if [ ! -f "$riscv_musl/musl-gcc.specs" ] || [ ! -f "$riscv_musl/libc.a" ]; then
  echo "setup: building musl for riscv64 from Debian's source package"
  sources=/etc/apt/sources.list.d/vrk-deb-src.sources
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
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq --download-only musl 2>/dev/null)
  tar -xzf "$work"/musl_*.orig.tar.gz -C "$work"
  # The wrapper script goes beside the library, never onto PATH, where it
  # would take the place of the host's musl-gcc.
  if ! (cd "$work"/musl-*/ &&
        ./configure --prefix=/usr/local --libdir="$riscv_musl" --includedir=/usr/local/include/riscv64-linux-musl \
          --bindir="$riscv_musl/bin" --host=riscv64-linux-gnu --enable-wrapper=gcc --disable-shared \
          CROSS_COMPILE=riscv64-linux-gnu- &&
        make -j"$(nproc)" && $sudo make install) >"$work/build.log" 2>&1; then
    tail -20 "$work/build.log" >&2
    echo "setup: building musl for riscv64 failed" >&2
    exit 1
  fi
fi
