// lzw_compress.cpp - the method 1 compressor: greedy LZW, segment by segment, with decisions at control points
//
// The stream (spec Parts 4.1 and 4.2) is a sequence of generations. A
// generation's first code is 9 bits wide and adds no entry; every later code
// adds the entry next_code and raises it. Directly after every code that
// brings the decoder's next_code to 511 modulo 512 a control field follows:
// mode 0 + field 0 goes on (wider codes by the width table), mode 0 + field
// 1..3 restarts, mode 1 carries raw runs and then restarts; at next_code
// 22527 the dictionary restarts whatever the field says.
//
// The encoder mirrors that state with a count of the codes of the current
// generation, k (1-based): after code k the decoder's next_code is 256 for
// k = 1 and 255 + k after that, so the control points come after codes 256,
// 768, 1280, ... 22272, and the codes between two control points form one
// segment (256 codes for a generation's first segment, 512 after that) of a
// single width. The encoder's own dictionary is one step ahead of the
// decoder's: it adds entry 255 + k right after emitting code k (the decoder
// creates it when it reads code k + 1), so a greedy match may emit the code
// the decoder does not have yet, which is exactly the decoder's special case
// (the code equal to next_code). Entry 22527 is never added.
//
// Decisions are made at control points, one segment ahead: the next segment
// is encoded on trial with the current dictionary; if it costs more bits than
// the bytes it covers, those bytes go out as raw runs instead, and the raw
// stretch grows as long as a fresh generation's first segment would not
// compress the bytes behind it (that trial is then the new generation's first
// segment). A restart is ordered when the trial's bits per byte have fallen
// well behind the generation's best segment and a fresh dictionary does
// better on the same bytes. Discarded trials cost nothing to undo: both raw
// runs and restarts throw the dictionary away.
//
// The stream's end. There is no end code; the reader (Part 4.1) stops when a
// fetch meets the end of the bytes, and the bits of the last group that were
// not handed out before that are never read. Let g be the number of bits the
// stream holds in its last 16-bit group (group counting starts afresh behind
// each raw run). The stream is padded with zero bits to a whole byte only,
// never to a whole group:
//   * g = 0 (the last field ends a group, or the stream ends with a raw
//     run's bytes): bits_used is 16, the next call refills and finds no
//     first byte: the end.
//   * 1 <= g <= 8: the last group is a single byte. The field that made the
//     reader fetch that group ends within its first byte (u + w <= 24), so it
//     is delivered; the fetch of the missing second byte sets last_fetched to
//     -1 and the next call ends the expansion whatever bits remain. Only one
//     field can end in that byte and be delivered: every code is 9 bits or
//     more, and the encoder writes no control field after the last code
//     (the decoder meets the end reading the control field: nothing output).
//   * 9 <= g <= 15: the last group is a whole pair, and 16 - g <= 7 bits of
//     zero padding are left. The next code (9 bits or more) does not fit and
//     its refill finds no byte: the end. When the last code is followed by a
//     control point, the reader reads the padding as mode 0 and (if two bits
//     remain) field 0, which outputs nothing, and then a code of 9 or more
//     bits, which ends it; a restart forced at 22527 likewise reads a 9-bit
//     first code, which cannot fit.
// Padding to a whole group instead would leave up to 15 bits, enough for one
// more (zero) code: a spurious byte 0 in the output. When the data ends
// inside a raw stretch the stream ends with the run's bytes and no flag.
#include "lzw_compress.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "bit_writer.h"
#include "vrk_format.h"

namespace {

// ---------------------------------------------------------------- the format, as the encoder sees it
constexpr unsigned first_segment_codes = lzw_first_code;            // 256: codes before the first control point
constexpr unsigned segment_codes = lzw_control_period;              // 512: codes between two control points
constexpr unsigned generation_codes = lzw_last_next_code - 255;     // 22272: codes of a full generation
constexpr uint16_t last_entry = lzw_last_next_code - 1;             // 22526: the last entry a generation has
constexpr size_t max_raw_run = 65535;                               // bytes in one raw run (16-bit length)

static_assert(generation_codes == first_segment_codes + 43 * segment_codes);

// The decoder's next_code after code k of a generation (k >= 1).
constexpr unsigned next_code_after(unsigned k) { return k == 1 ? 256 : 255 + k; }
static_assert(next_code_after(first_segment_codes) % lzw_control_period == lzw_control_period - 1);
static_assert(next_code_after(generation_codes) == lzw_last_next_code);

// The width of the codes after a control point at next_code where the
// generation goes on (the width table of Part 4.2).
constexpr unsigned width_after(unsigned next_code)
{
    return next_code > 16382 ? 15 : next_code > 8190 ? 14 : next_code > 4094 ? 13
         : next_code > 2046 ? 12 : next_code > 1022 ? 11 : 10;
}
static_assert(width_after(511) == 10 && width_after(1023) == 11 && width_after(1535) == 11);
static_assert(width_after(2047) == 12 && width_after(4095) == 13 && width_after(8191) == 14);
static_assert(width_after(16383) == 15 && width_after(22015) == 15);
// The widest code a segment can carry is next_code at its last code: it fits.
static_assert((1u << width_after(511)) > 511 + segment_codes - 1);
static_assert((1u << 9) > 256 + first_segment_codes - 2);

// ---------------------------------------------------------------- segments
// The codes between two control points (or up to the data's end), all of
// one width, and the bytes they cover.
struct segment {
    unsigned width = 9;
    size_t begin = 0, end = 0;
    std::vector<uint16_t> codes;

    uint64_t bits() const { return (uint64_t)codes.size() * width; }
    uint64_t raw_bits() const { return (uint64_t)(end - begin) * 8; }
};

// ---------------------------------------------------------------- the dictionary
// A hash table of the generation's strings, open addressing with linear
// probing over 65536 slots (at most 22271 entries: load 0.34 or less). A
// string is known by its node, the slot that holds it; a single byte c is
// the virtual node 65536 + c. The entry for the string of node p followed by
// byte b is looked for from slot hash(p, b), and its slot becomes the node
// for the next step. Keying by the parent's slot rather than its code lets
// the next probe's address be computed before the current probe's load
// completes: along a match the loads overlap instead of queueing one behind
// the other (measured against a table keyed by (code, byte): SRC.H 106
// instead of 68-77 MB/s, LOG.CSV 127 instead of 83, BIN.ELF 82 instead of 65).
//
// A slot (64 bits): the stamp of its generation (bits 48..63), the code
// (bits 32..46), the parent node (bits 8..24) and the byte (bits 0..7). A
// slot whose stamp is not the current one is empty, so a restart is one
// increment of the stamp (the table is cleared only when the stamp wraps),
// which matters for incompressible data, where a fresh generation is tried
// every few hundred bytes.
class dictionary {
public:
    dictionary() : slots_(new uint64_t[slot_count]()) {}

    void reset()
    {
        if (++stamp_ == stamp_limit) {
            memset(slots_.get(), 0, slot_count * sizeof(uint64_t));
            stamp_ = 1;
        }
        next_ = lzw_first_code;
    }

    // Greedy LZW: up to max_codes codes from data[pos..n) into s, each the
    // code of the longest string known at its position; after each code the
    // string extended by the next byte is added (the decoder adds it one code
    // later).
    void encode(const uint8_t *data, size_t pos, size_t n, unsigned max_codes, unsigned width, segment &s)
    {
        s.width = width;
        s.begin = pos;
        s.codes.resize(max_codes);
        uint16_t *out = s.codes.data();
        uint16_t *const out_end = out + max_codes;
        const uint64_t stamp = (uint64_t)stamp_ << stamp_shift;
        while (pos < n && out < out_end) {
            unsigned code = data[pos];
            uint32_t node = slot_count + data[pos];
            pos++;
            while (pos < n) {
                const uint32_t key = node << 8 | data[pos];
                uint32_t i = (key * 2654435761u) >> (32 - slot_bits);
                uint64_t slot;
                for (;;) {
                    slot = slots_[i];
                    if ((slot & ~code_mask) == (stamp | key) || (slot >> stamp_shift) != stamp_)
                        break;
                    i = (i + 1) & (slot_count - 1);
                }
                if ((slot >> stamp_shift) != stamp_) {      // not known: add it, the code ends
                    if (next_ <= last_entry)
                        slots_[i] = stamp | (uint64_t)next_++ << code_shift | key;
                    break;
                }
                code = (unsigned)((slot & code_mask) >> code_shift);
                node = i;
                pos++;
            }
            *out++ = (uint16_t)code;
        }
        s.codes.resize((size_t)(out - s.codes.data()));
        s.end = pos;
    }

private:
    static constexpr unsigned slot_bits = 16;
    static constexpr uint32_t slot_count = 1u << slot_bits;
    static constexpr unsigned code_shift = 32;
    static constexpr uint64_t code_mask = (uint64_t)0x7FFF << code_shift;
    static constexpr unsigned stamp_shift = 48;
    static constexpr uint32_t stamp_limit = 1u << 16;
    static_assert(slot_count > 2 * (last_entry - 255));
    static_assert(((uint64_t)(2 * slot_count - 1) << 8) < ((uint64_t)1 << code_shift), "node and byte fit below the code");
    static_assert(last_entry <= 0x7FFF);

    std::unique_ptr<uint64_t[]> slots_;
    uint32_t stamp_ = 0;   // 0 never matches a reset table: reset() comes first
    unsigned next_ = lzw_first_code;
};

// ---------------------------------------------------------------- the compressor
class compressor {
public:
    compressor(const uint8_t *data, size_t n, lzw_stats &stats) : data_(data), n_(n), stats_(stats)
    {
        out_.reserve(n / 2 + 64);
    }

    std::vector<uint8_t> run()
    {
        if (n_ == 0)
            return {};
        size_t pos = 0;
        start_generation(*cur_, pos, seg_);
        stats_.generations++;
        for (;;) {
            commit(seg_);
            pos = seg_.end;
            if (pos == n_) {                 // no control field after the last code
                stats_.ends_at_control_point = next_code_after(gen_codes_) % lzw_control_period == lzw_control_period - 1;
                break;
            }
            // A control point: the decoder's next_code is 511 modulo 512.
            const unsigned next_code = next_code_after(gen_codes_);
            if (next_code == lzw_last_next_code) {
                put_go_on();                 // the forced restart reads the field all the same
                stats_.forced_restarts++;
                stats_.generations++;
                start_generation(*cur_, pos, seg_);
                continue;
            }
            cur_->encode(data_, pos, n_, segment_codes, width_after(next_code), trial_);
            if (trial_.bits() > trial_.raw_bits()) {
                if (raw_stretch(pos)) {
                    stats_.ends_in_raw_run = true;
                    break;                   // the data ends inside the raw stretch
                }
                continue;                    // seg_ holds the new generation's first segment
            }
            put_go_on();
            std::swap(seg_, trial_);
        }
        stats_.end_group_bits = out_.group_bits();
        return out_.finish();
    }

private:
    // A new generation from pos: its first segment into s.
    void start_generation(dictionary &d, size_t pos, segment &s)
    {
        d.reset();
        gen_codes_ = 0;
        d.encode(data_, pos, n_, first_segment_codes, lzw_min_width, s);
    }

    void commit(const segment &s)
    {
        for (uint16_t c : s.codes)
            out_.put(c, s.width);    // code
        gen_codes_ += (unsigned)s.codes.size();
        stats_.codes += s.codes.size();
    }

    void put_go_on()
    {
        out_.put(0, 1);   // mode 0
        out_.put(0, 2);   // field 0: go on (a restart at next_code 22527)
    }

    // At a control point at pos whose next segment does not compress: raw
    // runs from pos for as long as a fresh generation does not compress
    // either. True when they reach the data's end; otherwise the stream
    // restarts and seg_ holds the new generation's first segment.
    bool raw_stretch(size_t pos)
    {
        size_t end = trial_.end;
        bool at_end = true;
        while (end < n_) {
            start_generation(*spare_, end, seg_);
            if (seg_.bits() < seg_.raw_bits()) {
                at_end = false;
                break;
            }
            end = seg_.end;
        }
        out_.put(1, 1);                    // mode 1: raw runs
        stats_.raw_stretches++;
        stats_.raw_bytes += end - pos;
        for (;;) {
            const size_t len = std::min(end - pos, max_raw_run);
            out_.align();                  // the rest of the group, skipped
            out_.raw_byte((uint8_t)(len >> 8));   // length, high byte
            out_.raw_byte((uint8_t)len);          // length, low byte
            out_.raw(data_ + pos, len);
            stats_.raw_runs++;
            pos += len;
            if (pos == end)
                break;
            out_.put(1, 1);                // flag 1: another raw run
        }
        if (at_end)
            return true;                   // no flag after the last run
        out_.put(0, 1);                    // flag 0: a new generation
        stats_.generations++;
        std::swap(cur_, spare_);
        return false;
    }

    const uint8_t *data_;
    size_t n_;
    lzw_stats &stats_;
    bit_writer out_;
    std::unique_ptr<dictionary> cur_ = std::make_unique<dictionary>();
    std::unique_ptr<dictionary> spare_ = std::make_unique<dictionary>();
    segment seg_, trial_;
    unsigned gen_codes_ = 0;   // codes of the current generation written so far
};

}  // namespace

std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n, lzw_stats *stats)
{
    lzw_stats local;
    lzw_stats &s = stats ? *stats : local;
    s = lzw_stats{};
    compressor c(data, n, s);
    return c.run();
}

std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n) { return lzw_compress(data, n, nullptr); }
