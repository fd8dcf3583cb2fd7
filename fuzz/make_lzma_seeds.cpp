// make_lzma_seeds.cpp - writes fuzz_lzma's seed corpus (fuzz/seeds/lzma/) with liblzma's encoder
//
// vrk_fuzz_lzma_seeds DIR writes DIR/lzma/NN: the input layout of
// fuzz_lzma.cpp (a buffer-size byte, the recorded size, the stored bytes)
// for small members: every pb with lc 3, every lc and lp up to lc + lp = 4,
// with and without the end marker, members of 0 and 1 bytes, a run, text
// with near and far repeats, a size that lies each way and a cut stream.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lzma_reference.h"

using bytes = std::vector<uint8_t>;

static int written;

static void save(const std::string &dir, uint8_t buffers, uint32_t size, const bytes &stored)
{
    bytes input = {buffers, (uint8_t)size, (uint8_t)(size >> 8)};
    input.insert(input.end(), stored.begin(), stored.end());
    char name[16];
    snprintf(name, sizeof name, "%02d", written++);
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f || fwrite(input.data(), 1, input.size(), f) != input.size() || fclose(f) != 0) {
        fprintf(stderr, "vrk_fuzz_lzma_seeds: cannot write %s/%s\n", dir.c_str(), name);
        exit(1);
    }
}

static bytes text(size_t n)
{
    static const char words[] = "the member of a stream in the archive, the stream of a member; ";
    bytes out;
    for (size_t i = 0; out.size() < n; i++) {
        out.push_back((uint8_t)words[(i * 7 + i / 63) % (sizeof words - 1)]);
        if (i % 97 == 0)
            out.push_back((uint8_t)(i * 31));
    }
    out.resize(n);
    return out;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vrk_fuzz_lzma_seeds DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/lzma";
    mkdir(argv[1], 0777);
    mkdir(dir.c_str(), 0777);
    const bytes sample = text(400);
    lzma_member_options o;
    o.dict_size = 4096;
    for (bool marker : {true, false}) {
        o.end_marker = marker;
        for (uint32_t pb = 0; pb <= 4; pb++) {
            o.pb = pb;
            save(dir, (uint8_t)(pb * 9), 400, lzma_member(sample, o));
        }
        o.pb = 2;
        for (uint32_t lc = 0; lc <= 4; lc++)
            for (uint32_t lp = 0; lc + lp <= 4; lp += 2) {
                o.lc = lc;
                o.lp = lp;
                save(dir, (uint8_t)(lc * 8 + lp), 300, lzma_member(bytes(sample.begin(), sample.begin() + 300), o));
            }
        o.lc = 3;
        o.lp = 0;
        save(dir, 0x07, 0, lzma_member({}, o));
        save(dir, 0x38, 1, lzma_member({'x'}, o));
        save(dir, 0x11, 2000, lzma_member(bytes(2000, 'a'), o));
        const bytes far = text(6000);
        save(dir, 0x2A, 6000, lzma_member(far, o));
        const bytes stored = lzma_member(sample, o);
        save(dir, 0x01, 399, stored);                                          // too small
        save(dir, 0x01, 401, stored);                                          // too large
        save(dir, 0x01, 400, bytes(stored.begin(), stored.end() - 3));         // cut
    }
    printf("vrk_fuzz_lzma_seeds: %d seeds in %s\n", written, dir.c_str());
    return 0;
}
