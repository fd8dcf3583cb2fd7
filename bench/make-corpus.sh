#!/usr/bin/env bash
# make-corpus.sh - the benchmark corpus, from files every Debian 12 machine has and seeded generators
#
# usage: bench/make-corpus.sh [--small] OUTDIR
#
# The full corpus (8 files, about 66 MB; bench/run.sh measures it):
#   SRC.H     C++ source text: every file under /usr/include/c++/<gcc>, in path order
#   TEXT.TXT  English text: the common licenses, git's release notes, cmake's
#             help, the info manuals of coreutils, diffutils, grep, sed, gzip, find
#   BIN.ELF   x86-64 machine code: /usr/bin/cmake
#   LIB.A     mixed: libstdc++.a (an ar archive of ELF objects)
#   GZ.BIN    already compressed: gzip -9 -n of TEXT.TXT and BIN.ELF
#   RAND.BIN  incompressible: 8 MiB of SHAKE-256 output of a fixed seed
#   ZERO.BIN  8 MiB of zero bytes
#   LOG.CSV   structured, repetitive: 10 MB of web log from a seeded generator
#
# The small corpus (--small, 6 files, about 1.2 MB; CI compares its
# compressed sizes with bench/sizes.csv): one file that has not changed in
# Debian for years and seeded generators, so that every Debian 12 machine
# makes the same bytes:
#   GPL3.TXT  /usr/share/common-licenses/GPL-3
#   WORDS.TXT 300 kB of GPL-3's words in a seeded order (text without its repeats)
#   LOG.CSV   the full corpus's log generator, cut at 400 kB
#   TABLE.BIN 16-byte records of slowly changing numbers (binary with structure)
#   RAND.BIN  64 KiB of SHAKE-256 output
#   ZERO.BIN  256 KiB of zero bytes
#
# Nothing reads the clock, file lists are sorted in byte order, gzip runs
# with -n and the generators have their own seeds: the same package
# versions give the same bytes, and the SHA-256 of each file (printed at the
# end, and kept in sizes.csv) shows whether two corpora are the same. A
# missing source is an error, never a silent substitution.
set -euo pipefail
export LC_ALL=C

die() { echo "make-corpus.sh: $*" >&2; exit 1; }
small=0
if [ "${1:-}" = "--small" ]; then
    small=1
    shift
fi
out=${1:?usage: make-corpus.sh [--small] OUTDIR}
mkdir -p -- "$out"
command -v python3 >/dev/null || die "python3 not found"

need_dir() { [ -d "$1" ] || die "missing source folder $1"; }
need_file() { [ -f "$1" ] || die "missing source file $1"; }

# The regular files under the given paths, in path order, gzip files
# decompressed, one after another on standard output.
tree_bytes() {
    find "$@" -type f -print0 | sort -z | xargs -0 -r gzip -dcf --
}

# The seeded generators; python3's standard library only, and no generator
# of a library's own (their sequences may change between versions).
generate() {
    python3 - "$@" <<'PY'
import hashlib, os, sys

kind, path = sys.argv[1], sys.argv[2]

MASK = (1 << 64) - 1
class splitmix64:
    def __init__(self, seed):
        self.state = seed
    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)
    def pick(self, seq):
        return seq[self.next() % len(seq)]

def web_log(target):
    r = splitmix64(20240301)
    hosts = ["web-%02d" % i for i in range(1, 13)]
    levels = ["INFO"] * 14 + ["DEBUG"] * 4 + ["WARN"] * 2 + ["ERROR"]
    methods = ["GET"] * 12 + ["POST"] * 4 + ["PUT", "DELETE", "HEAD"]
    paths = ["/api/v2/orders/%d", "/api/v2/items/%d", "/api/v2/users/%d/cart",
             "/static/img/p%d.jpg", "/search?q=item%d&page=2", "/api/v1/health",
             "/login", "/api/v2/invoices/%d/pdf", "/cart/checkout", "/index.html"]
    statuses = {"INFO": [200] * 9 + [201, 204, 301, 304], "DEBUG": [200, 304],
                "WARN": [404, 429, 401, 403], "ERROR": [500, 502, 503]}
    agents = ["Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0",
              "curl/7.88.1", "python-requests/2.28.1", "Go-http-client/1.1",
              "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) Safari/604.1"]
    lines = ["seq,time,host,level,method,path,status,bytes,ms,client,agent\n"]
    size = len(lines[0])
    clock = 0
    seq = 0
    while size < target:
        seq += 1
        clock += r.next() % 900
        s, ms = divmod(clock, 1000)
        m, s = divmod(s, 60)
        h, m = divmod(m, 60)
        level = r.pick(levels)
        p = r.pick(paths)
        if "%d" in p:
            p = p % (r.next() % 50000)
        line = "%d,2024-03-01 %02d:%02d:%02d.%03d,%s,%s,%s,%s,%d,%d,%d,10.%d.%d.%d,%s\n" % (
            seq, h % 24, m, s, ms, r.pick(hosts), level, r.pick(methods), p,
            r.pick(statuses[level]), r.next() % 65536, 1 + r.next() % 400,
            r.next() % 4, r.next() % 256, r.next() % 256, r.pick(agents))
        lines.append(line)
        size += len(line)
    return "".join(lines).encode("ascii")

def shake(seed, n):
    return hashlib.shake_256(seed.encode("ascii")).digest(n)

def words(source, target):
    vocabulary = open(source, "rb").read().split()
    r = splitmix64(7)
    out, size, column = [], 0, 0
    while size < target:
        w = r.pick(vocabulary)
        sep = b"\n" if column + len(w) > 72 else b" "
        column = 0 if sep == b"\n" else column + len(w) + 1
        out.append(w + sep)
        size += len(w) + 1
    return b"".join(out)

def table(records):
    r = splitmix64(42)
    out = bytearray()
    level, price = 1000, 50000
    for i in range(records):
        level += r.next() % 7 - 3
        price += r.next() % 201 - 100
        kind = r.next() % 4
        out += i.to_bytes(4, "little") + (level & 0xFFFFFFFF).to_bytes(4, "little")
        out += (price & 0xFFFFFFFF).to_bytes(4, "little") + bytes([kind, 0, i & 0xFF, 0x7F])
    return bytes(out)

if kind == "log":
    data = web_log(int(sys.argv[3]))
elif kind == "rand":
    data = shake(sys.argv[3], int(sys.argv[4]))
elif kind == "words":
    data = words(sys.argv[3], int(sys.argv[4]))
elif kind == "table":
    data = table(int(sys.argv[3]))
else:
    sys.exit("make-corpus.sh: unknown generator " + kind)
with open(path, "wb") as f:
    f.write(data)
PY
}

if [ "$small" = 1 ]; then
    files=(GPL3.TXT WORDS.TXT LOG.CSV TABLE.BIN RAND.BIN ZERO.BIN)
    gpl=/usr/share/common-licenses/GPL-3
    need_file "$gpl"
    cat "$gpl" > "$out/GPL3.TXT"
    generate words "$out/WORDS.TXT" "$gpl" 300000
    generate log "$out/LOG.CSV" 400000
    generate table "$out/TABLE.BIN" 12500
    generate rand "$out/RAND.BIN" "VRK small benchmark corpus, RAND.BIN" $((64 << 10))
    head -c $((256 << 10)) /dev/zero > "$out/ZERO.BIN"
else
    files=(SRC.H TEXT.TXT BIN.ELF LIB.A GZ.BIN RAND.BIN ZERO.BIN LOG.CSV)
    # The newest GCC with C++ headers (12 on Debian 12).
    gcc_version=$(find /usr/include/c++ -mindepth 1 -maxdepth 1 -type d -printf '%f\n' 2>/dev/null |
                  grep -E '^[0-9]+$' | sort -n | tail -n 1) || true
    [ -n "${gcc_version:-}" ] || die "no /usr/include/c++/<version> folder"

    need_dir "/usr/include/c++/$gcc_version"
    tree_bytes "/usr/include/c++/$gcc_version" > "$out/SRC.H"

    cmake_help=$(find /usr/share -maxdepth 1 -type d -name 'cmake-*' | sort | tail -n 1)
    [ -n "$cmake_help" ] || die "no /usr/share/cmake-* folder"
    text_sources=(/usr/share/common-licenses /usr/share/doc/git/RelNotes "$cmake_help/Help")
    for d in "${text_sources[@]}"; do need_dir "$d"; done
    for manual in coreutils diffutils grep sed gzip find find-maint; do
        for f in /usr/share/info/"$manual".info*.gz; do
            need_file "$f"
            text_sources+=("$f")
        done
    done
    tree_bytes "${text_sources[@]}" > "$out/TEXT.TXT"

    need_file /usr/bin/cmake
    cat /usr/bin/cmake > "$out/BIN.ELF"
    need_file "/usr/lib/gcc/x86_64-linux-gnu/$gcc_version/libstdc++.a"
    cat "/usr/lib/gcc/x86_64-linux-gnu/$gcc_version/libstdc++.a" > "$out/LIB.A"
    cat "$out/TEXT.TXT" "$out/BIN.ELF" | gzip -9 -n > "$out/GZ.BIN"
    generate rand "$out/RAND.BIN" "VRK benchmark corpus, RAND.BIN, seed 1" $((8 << 20))
    head -c $((8 << 20)) /dev/zero > "$out/ZERO.BIN"
    generate log "$out/LOG.CSV" 10000000
fi

total=0
printf '%-9s %10s  %s\n' name bytes sha256
for name in "${files[@]}"; do
    size=$(stat -c %s "$out/$name")
    [ "$size" -lt 2147483648 ] || die "$name is 2 GiB or more"
    total=$((total + size))
    printf '%-9s %10d  %s\n' "$name" "$size" "$(sha256sum < "$out/$name" | cut -d' ' -f1)"
done
printf '%-9s %10d\n' total "$total"
