#!/usr/bin/env bash
# setup.sh - install what building and testing vrk needs on Debian 12 (idempotent)
set -euo pipefail

packages=(
  cmake g++ gcc make clang libclang-rt-14-dev   # compilers, libFuzzer and sanitizer runtimes
  musl-tools                                    # the static extractor stub
  libgtest-dev libgmock-dev libbenchmark-dev    # tests and benchmarks
  libcli11-dev                                  # the vrk command line
  ncompress hyperfine                           # benchmark peers and timing
  dosbox                                        # the MS-DOS extractor's tests
  shellcheck python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
