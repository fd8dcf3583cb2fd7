// lzw_compress.cpp - the method 1 compressor: greedy LZW, segment by segment, with decisions at control points
//
// The stream (the code reader and expander in src/expand/ read it) is a sequence of generations. A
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
// is encoded on trial with the current dictionary (it is what goes out when
// the generation goes on). When the trial costs more bits than its bytes, or
// its bits per byte have fallen more than 20% behind the generation's best
// segment, the same bytes are also tried with a fresh dictionary (256 codes,
// a new generation's first segment):
//   * the fresh trial compresses and does at least as well as the trial: an
//     ordered restart (mode 0, field 1), the fresh trial its first segment;
//   * otherwise, if the trial does not compress and the bytes ahead have an
//     order-0 entropy of 7 bits per byte or more: raw runs, from the control
//     point over the fresh trial's bytes and on for as long as a fresh
//     generation's first segment would not compress the bytes behind them
//     and their entropy stays that high (the trial at the point where that
//     ends is the first segment of the generation after the raw runs);
//   * otherwise the generation goes on: below 7 bits per byte a generation
//     expands at first but compresses in the end (base64 text: 0.92 of its
//     size, where raw runs would keep all of it).
// Discarded trials cost nothing to undo: raw runs and restarts both throw
// the current dictionary away. On the benchmark corpus the ordered restarts
// save 3% on LIB.A and 0.3% on BIN.ELF and SRC.H; restarting whenever the
// fresh dictionary is within 10% of the trial instead costs 1-3% on those
// files. The 20% gate keeps the fresh trials off the hot path: they cover
// 8% of BIN.ELF's bytes (14% with a 10% gate, 1% with 50%) for sizes within
// 0.3% of trying at every control point (which makes SRC.H compress at 95
// instead of 115 MB/s).
//
// The stream's end. There is no end code; the code reader stops when a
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
//
// Bounded memory. The compressor reads its input through a window of
// window_size bytes and hands its output on in pieces, so that a member of
// any size costs the same memory. Looking back is needed only at a control
// point: the fresh trial re-reads the trial's first bytes, and raw runs
// copy them. Neither can follow a long trial. A fresh first segment covers
// at most 1 + 2 + ... + 256 = 32896 bytes in 2304 bits (code k of a
// generation is at most k bytes long), and a trial is at most 512 codes of
// 15 bits, 7680 bits; a restart needs the fresh trial's bits per byte to be
// no higher than the trial's, so the trial covers at most
// 7680 * 32896 / 2304 < 109654 bytes, and raw runs need a trial that
// expands, below 960 bytes. Past long_trial_bytes the generation goes on
// without a fresh trial (the outcome it would have had), and the window
// lets the bytes behind the trial go. Raw runs are written as soon as a
// whole one (65535 bytes) is known to be raw.
#include "lzw_compress.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "bit_writer.h"
#include "vrk_format.h"

namespace {

// ---------------------------------------------------------------- the format, as the encoder sees it
constexpr unsigned first_segment_codes = lzw_first_code;            // 256: codes before the first control point
constexpr unsigned segment_codes = lzw_control_period;              // 512: codes between two control points
constexpr unsigned generation_codes = lzw_last_next_code - 255;     // 22272: codes of a full generation
constexpr uint16_t last_entry = lzw_last_next_code - 1;             // 22526: the last entry a generation has
constexpr size_t max_raw_run = 65535;                               // bytes in one raw run (16-bit length)
// Raw runs only where the bytes' order-0 entropy is at least this: on
// i.i.d. bytes LZW settles at about the entropy plus 1.1 bits per byte (base64
// text, 6 bits: compress -b15 7.15; 48 symbols, 5.6 bits: 6.7), so below 7
// bits a generation compresses in the end although its first segments (9
// and 10 bits for a byte or two) expand.
constexpr double raw_entropy_bits = 7.0;
constexpr size_t entropy_window = 4096;                             // bytes counted for it
// A trial longer than this cannot lead to a restart or raw runs (see the
// bounded memory rules above): 112 KiB.
constexpr size_t long_trial_bytes = 112 * 1024;
static_assert(long_trial_bytes * 2304 > 512 * 15 * (size_t)32896, "no restart after a long trial");
// The input window: a long trial's bytes, a raw run and a fresh trial
// behind it, and room to read in large pieces.
constexpr size_t window_size = 256 * 1024;
static_assert(window_size > long_trial_bytes + 32 * 1024);
static_assert(window_size > 65535 + 32897 + entropy_window + 32 * 1024);
// Output goes on to its destination in pieces of about this size.
constexpr size_t output_piece = 64 * 1024;

static_assert(generation_codes == first_segment_codes + 43 * segment_codes);

// The decoder's next_code after code k of a generation (k >= 1).
constexpr unsigned next_code_after(unsigned k) { return k == 1 ? 256 : 255 + k; }
static_assert(next_code_after(first_segment_codes) % lzw_control_period == lzw_control_period - 1);
static_assert(next_code_after(generation_codes) == lzw_last_next_code);

// The width of the codes after a control point at next_code where the
// generation goes on (the format's width table).
constexpr unsigned width_after(unsigned next_code) { return lzw_width_after_control((uint16_t)next_code); }
static_assert(width_after(511) == 10 && width_after(1023) == 11 && width_after(1535) == 11);
static_assert(width_after(2047) == 12 && width_after(4095) == 13 && width_after(8191) == 14);
static_assert(width_after(16383) == 15 && width_after(22015) == 15);
// The widest code a segment can carry is next_code at its last code: it fits.
static_assert((1u << width_after(511)) > 511 + segment_codes - 1);
static_assert((1u << 9) > 256 + first_segment_codes - 2);

// ---------------------------------------------------------------- the input window
// Bytes [base_, base_ + length_) of the data are in buf_. refill() reads
// on behind them, keeping the bytes from keep_ on, or none of those behind
// end() once end() has passed keep_ by more than long_trial_bytes: the
// compressor only ever looks back to its latest control point (keep_), and
// not even there after a long trial.
class input_window {
public:
    input_window(lzw_input &in, size_t n) : in_(in), n_(n), buf_(new uint8_t[window_size]) {}

    size_t total() const { return n_; }
    size_t end() const { return base_ + length_; }
    const uint8_t *at(size_t pos) const
    {
        assert(pos >= base_ && pos <= end());
        return buf_.get() + (pos - base_);
    }
    size_t position_of(const uint8_t *p) const { return base_ + (size_t)(p - buf_.get()); }
    void keep_from(size_t pos)
    {
        assert(pos >= base_);
        keep_ = pos;
    }
    // Read on (end() < total()).
    void refill()
    {
        assert(end() < n_);
        const size_t keep = end() - keep_ > long_trial_bytes ? end() : keep_;
        const size_t kept = end() - keep;
        memmove(buf_.get(), at(keep), kept);
        base_ = keep;
        keep_ = keep;
        length_ = kept;
        const size_t want = std::min(window_size - kept, n_ - end());
        in_.read(buf_.get() + length_, want);
        length_ += want;
    }
    // Make the bytes up to to (at most total()) available.
    void ensure(size_t to)
    {
        while (end() < to)
            refill();
    }

private:
    lzw_input &in_;
    const size_t n_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t base_ = 0, length_ = 0;
    size_t keep_ = 0;
};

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
// A slot (32 bits): the stamp of its generation (bits 25..31), the parent
// node (bits 8..24) and the byte (bits 0..7); the entry's code sits apart in
// slot_code, which is read once per code, not once per byte, so the probed
// table stays at 256 KiB (half of a 64-bit slot with the code inside: SRC.H
// 110 instead of 106 MB/s in-process; 32768 slots, 128 KiB, were slower at
// their higher load: 79-95 MB/s). A slot whose stamp is not the current one
// is empty, so a restart is one increment of the stamp (the table is
// cleared only when the stamp wraps, every 127 restarts), which matters for
// incompressible data, where a fresh generation is tried every few hundred
// bytes.
class dictionary {
public:
    dictionary() : slots_(new uint32_t[slot_count]()), slot_code_(new uint16_t[slot_count]) {}

    void reset()
    {
        if (++stamp_ == stamp_limit) {
            memset(slots_.get(), 0, slot_count * sizeof(uint32_t));
            stamp_ = 1;
        }
        next_ = lzw_first_code;
    }

    // Greedy LZW: up to max_codes codes from data[pos..n) into s, each the
    // code of the longest string known at its position; after each code the
    // string extended by the next byte is added (the decoder adds it one code
    // later).
    // The window is read on whenever the bytes in it run out.
    void encode(input_window &w, size_t pos, unsigned max_codes, unsigned width, segment &s)
    {
        s.width = width;
        s.begin = pos;
        s.codes.resize(max_codes);
        uint16_t *out = s.codes.data();
        uint16_t *const out_end = out + max_codes;
        // Local copies: the table's stores could alias the members otherwise.
        uint32_t *const slots = slots_.get();
        uint16_t *const slot_code = slot_code_.get();
        const uint32_t stamp_now = stamp_;
        const uint32_t stamp = stamp_now << stamp_shift;
        unsigned next = next_;
        const size_t n = w.total();
        const uint8_t *p = w.at(pos);
        const uint8_t *limit = w.at(w.end());
        while (out < out_end) {
            if (p == limit) {
                if (w.end() == n)
                    break;
                w.refill();
                p = w.at(pos);
                limit = w.at(w.end());
            }
            uint32_t node = slot_count + *p;
            p++;
            pos++;
            for (;;) {
                if (p == limit) {
                    if (w.end() == n)
                        break;
                    w.refill();
                    p = w.at(pos);
                    limit = w.at(w.end());
                }
                const uint32_t key = node << 8 | *p;
                uint32_t i = (key * 2654435761u) >> (32 - slot_bits);
                uint32_t slot;
                for (;;) {
                    slot = slots[i];
                    if (slot == (stamp | key) || (slot >> stamp_shift) != stamp_now)
                        break;
                    i = (i + 1) & (slot_count - 1);
                }
                if (slot != (stamp | key)) {      // not known: add it, the code ends
                    if (next <= last_entry) {
                        slots[i] = stamp | key;
                        slot_code[i] = (uint16_t)next++;
                    }
                    break;
                }
                node = i;
                p++;
                pos++;
            }
            *out++ = node >= slot_count ? (uint16_t)(node - slot_count) : slot_code[node];
        }
        next_ = next;
        s.codes.resize((size_t)(out - s.codes.data()));
        s.end = pos;
    }

private:
    static constexpr unsigned slot_bits = 16;
    static constexpr uint32_t slot_count = 1u << slot_bits;
    static constexpr unsigned stamp_shift = 25;
    static constexpr uint32_t stamp_limit = 1u << (32 - stamp_shift);
    static_assert(slot_count > 2 * (last_entry - 255));
    static_assert((2 * slot_count - 1) << 8 < (1u << stamp_shift), "node and byte fit below the stamp");

    std::unique_ptr<uint32_t[]> slots_;
    std::unique_ptr<uint16_t[]> slot_code_;
    uint32_t stamp_ = 0;   // 0 never matches a reset table: reset() comes first
    unsigned next_ = lzw_first_code;
};

// ---------------------------------------------------------------- the compressor
class compressor {
public:
    compressor(lzw_input &in, size_t n, lzw_output &sink, lzw_stats &stats)
        : in_(in, n), n_(n), sink_(sink), stats_(stats)
    {
    }

    void run()
    {
        if (n_ == 0)
            return;
        new_generation();
        cur_->reset();
        cur_->encode(in_, 0, first_segment_codes, lzw_min_width, seg_);
        for (;;) {
            commit(seg_);
            const size_t pos = seg_.end;
            in_.keep_from(pos);
            const unsigned next_code = next_code_after(gen_codes_);
            if (pos == n_) {                 // no control field after the last code
                stats_.ends_at_control_point = next_code % lzw_control_period == lzw_control_period - 1;
                break;
            }
            // A control point: the decoder's next_code is 511 modulo 512.
            if (next_code == lzw_last_next_code) {
                put_go_on();                 // the forced restart reads the field all the same
                stats_.forced_restarts++;
                new_generation();
                cur_->reset();
                cur_->encode(in_, pos, first_segment_codes, lzw_min_width, seg_);
                continue;
            }
            cur_->encode(in_, pos, segment_codes, width_after(next_code), trial_);
            const bool expands = trial_.bits() > trial_.raw_bits();
            const bool fallen = worse_than(trial_, best_, 12, 10);
            if (!expands && worse_than(best_, trial_, 1, 1))
                best_ = {trial_.bits(), trial_.end - trial_.begin};
            if (!expands && (!fallen || trial_.end - trial_.begin > long_trial_bytes)) {
                put_go_on();
                std::swap(seg_, trial_);
                continue;
            }
            // The ratio has fallen (or the data does not compress): would a
            // fresh dictionary do better on the same bytes?
            spare_->reset();
            spare_->encode(in_, pos, first_segment_codes, lzw_min_width, fresh_);
            stats_.fresh_trial_bytes += fresh_.end - fresh_.begin;
            if (fresh_.bits() < fresh_.raw_bits() && !worse_than(fresh_, trial_, 1, 1)) {
                out_.put(0, 1);              // mode 0
                out_.put(1, 2);              // field 1: restart
                stats_.ordered_restarts++;
                std::swap(cur_, spare_);
                new_generation();
                std::swap(seg_, fresh_);
                continue;
            }
            if (!expands || !high_entropy(pos)) {
                put_go_on();                 // expanding here, but LZW should win over the generation
                std::swap(seg_, trial_);
                continue;
            }
            if (raw_stretch(pos, fresh_.end)) {
                stats_.ends_in_raw_run = true;
                break;                       // the data ends inside the raw stretch
            }
            // seg_ holds the new generation's first segment.
        }
        stats_.end_group_bits = out_.group_bits();
        const std::vector<uint8_t> last = out_.finish();
        sink_.write(last.data(), last.size());
    }

private:
    // Bits and bytes of a stretch of the stream.
    struct cost {
        uint64_t bits;
        uint64_t bytes;
    };

    // a's bits per byte above b's times num/den.
    static bool worse_than(const cost &a, const cost &b, uint64_t num, uint64_t den)
    {
        return a.bits * b.bytes * den > b.bits * a.bytes * num;
    }
    static bool worse_than(const segment &a, const cost &b, uint64_t num, uint64_t den)
    {
        return worse_than(cost{a.bits(), a.end - a.begin}, b, num, den);
    }
    static bool worse_than(const cost &a, const segment &b, uint64_t num, uint64_t den)
    {
        return worse_than(a, cost{b.bits(), b.end - b.begin}, num, den);
    }
    static bool worse_than(const segment &a, const segment &b, uint64_t num, uint64_t den)
    {
        return worse_than(cost{a.bits(), a.end - a.begin}, b, num, den);
    }

    // Whether the order-0 entropy of the window of entropy_window bytes at
    // pos is at least raw_entropy_bits per byte.
    // The result holds for the whole window: raw stretches ask at every
    // fresh trial, the bytes are counted once per window.
    // Less than a window before the data's end there is no "in the end" for
    // a generation to win back its start: the answer is yes, and the trials
    // alone decide.
    bool high_entropy(size_t pos)
    {
        if (n_ - pos < entropy_window)
            return true;
        if (pos >= entropy_from_ && pos < entropy_until_)
            return entropy_high_;
        const size_t end = std::min(n_, pos + entropy_window);
        in_.ensure(end);
        const uint8_t *const data = in_.at(pos);
        uint32_t count[256] = {};
        for (size_t i = 0; i < end - pos; i++)
            count[data[i]]++;
        const double total = (double)(end - pos);
        double h = 0;
        unsigned distinct = 0;
        for (uint32_t c : count) {
            if (c != 0) {
                distinct++;
                h -= (double)c * std::log2((double)c / total);
            }
        }
        // Miller-Madow: the entropy of a sample is low by about this much.
        const double bits = h / total + (distinct - 1) / (2 * total * std::numbers::ln2);
        entropy_from_ = pos;
        entropy_until_ = end;
        entropy_high_ = bits >= raw_entropy_bits;
        return entropy_high_;
    }

    // The state of a generation that begins (the caller resets its
    // dictionary and encodes its first segment).
    void new_generation()
    {
        gen_codes_ = 0;
        best_ = {9, 1};     // nothing better than 9 bits per byte seen yet
        stats_.generations++;
    }

    void commit(const segment &s)
    {
        out_.put_codes(s.codes.data(), s.codes.size(), s.width);   // the codes
        gen_codes_ += (unsigned)s.codes.size();
        stats_.codes += s.codes.size();
        pass_on();
    }

    // Whole bytes of the stream go on to the sink once there are enough.
    void pass_on()
    {
        if (out_.size_bytes() >= output_piece)
            out_.take_bytes([this](const uint8_t *b, size_t n) { sink_.write(b, n); });
    }

    void put_go_on()
    {
        out_.put(0, 1);   // mode 0
        out_.put(0, 2);   // field 0: go on (a restart at next_code 22527)
    }

    // At a control point at pos: data[pos..end) is known not to compress.
    // Raw runs from pos, extended for as long as a fresh generation does not
    // compress the bytes behind them either. True when they reach the data's
    // end; otherwise the stream restarts and seg_ holds the new generation's
    // first segment. Bytes before end are raw whatever follows, so every
    // whole run before it goes out at once, and the window keeps no more
    // than one run behind the bytes being tried.
    bool raw_stretch(size_t pos, size_t end)
    {
        out_.put(1, 1);                    // mode 1: raw runs
        stats_.raw_stretches++;
        stats_.raw_bytes += end - pos;
        bool first_run = true;
        bool at_end = true;
        for (;;) {
            while (end - pos > max_raw_run) {   // another run follows this one
                put_raw_run(pos, max_raw_run, first_run);
                pos += max_raw_run;
            }
            in_.keep_from(pos);
            if (end == n_)
                break;
            if (!high_entropy(end)) {
                at_end = false;              // a generation should compress what follows
                spare_->reset();
                spare_->encode(in_, end, first_segment_codes, lzw_min_width, seg_);
                stats_.fresh_trial_bytes += seg_.end - seg_.begin;
                break;
            }
            spare_->reset();
            spare_->encode(in_, end, first_segment_codes, lzw_min_width, seg_);
            stats_.fresh_trial_bytes += seg_.end - seg_.begin;
            if (seg_.bits() < seg_.raw_bits()) {
                at_end = false;
                break;
            }
            stats_.raw_bytes += seg_.end - end;
            end = seg_.end;
        }
        put_raw_run(pos, end - pos, first_run);   // the last run
        if (at_end)
            return true;                   // no flag after the last run
        out_.put(0, 1);                    // flag 0: a new generation
        std::swap(cur_, spare_);
        new_generation();
        return false;
    }

    // One raw run of len bytes (1..65535) from pos, behind flag 1 unless it
    // is the stretch's first.
    void put_raw_run(size_t pos, size_t len, bool &first_run)
    {
        if (!first_run)
            out_.put(1, 1);                // flag 1: another raw run
        first_run = false;
        out_.align();                      // the rest of the group, skipped
        out_.raw_byte((uint8_t)(len >> 8));   // length, high byte
        out_.raw_byte((uint8_t)len);          // length, low byte
        out_.raw(in_.at(pos), len);        // the run
        stats_.raw_runs++;
        pass_on();
    }

    input_window in_;
    const size_t n_;
    lzw_output &sink_;
    lzw_stats &stats_;
    bit_writer out_;
    std::unique_ptr<dictionary> cur_ = std::make_unique<dictionary>();    // the generation's dictionary
    std::unique_ptr<dictionary> spare_ = std::make_unique<dictionary>();  // fresh trials
    segment seg_;              // the segment to be written next
    segment trial_;            // the next segment with the current dictionary
    segment fresh_;            // the same bytes with a fresh dictionary
    cost best_{9, 1};          // the generation's best segment so far
    size_t entropy_from_ = 0, entropy_until_ = 0;   // the window high_entropy() last counted
    bool entropy_high_ = false;
    unsigned gen_codes_ = 0;   // codes of the current generation written so far
};

}  // namespace

void lzw_compress_stream(lzw_input &in, size_t n, lzw_output &out, lzw_stats *stats)
{
    lzw_stats local;
    lzw_stats &s = stats ? *stats : local;
    s = lzw_stats{};
    compressor c(in, n, out, s);
    c.run();
}

namespace {

struct memory_input final : lzw_input {
    const uint8_t *at;
    explicit memory_input(const uint8_t *data) : at(data) {}
    void read(uint8_t *to, size_t n) override
    {
        memcpy(to, at, n);
        at += n;
    }
};

struct vector_output final : lzw_output {
    std::vector<uint8_t> bytes;
    void write(const uint8_t *from, size_t n) override { bytes.insert(bytes.end(), from, from + n); }
};

}  // namespace

std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n, lzw_stats *stats)
{
    memory_input in(data);
    vector_output out;
    lzw_compress_stream(in, n, out, stats);
    return std::move(out.bytes);
}

std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n) { return lzw_compress(data, n, nullptr); }
