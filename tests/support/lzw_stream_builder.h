// lzw_stream_builder.h - crafts method 1 streams code by code, keeping next_code and the width as the decoder will
//
// Test-only. Every field goes through bit_writer (src/writer/bit_writer.h);
// the builder only keeps count of the dictionary so that codes get the width
// the decoder will read them with and control fields come where the decoder
// expects them. Nothing is validated: any code value may be written.
//
// Beside the bits it keeps lzw_model, a decoder of the dictionary over codes (not
// bits), written independently of src/expand, whose output is what the
// stream must expand to (up to the end of the data, which the model does
// not see: a stream cut inside a control field or a raw run expands to a
// prefix of it, plus 255s for a raw run's missing bytes).
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <vector>

#include "bit_writer.h"

// The dictionary on codes. Tables of 22528 entries that start
// zeroed and are not cleared at a restart; the walk of a string stops with
// -1 at a link of 22528 or more or when the string outgrows 22528 bytes
// (src/expand/expand_tables.h states that rule).
class lzw_model {
public:
    lzw_model() : prefix_(22528, 0), suffix_(22528, 0) {}
    void first(unsigned c)
    {
        if (result_ != 0)
            return;
        next_ = 256;
        prev_ = c;
        first_char_ = (uint8_t)c;
        out_.push_back((uint8_t)c);
    }
    void code(unsigned c)
    {
        if (result_ != 0)
            return;
        std::vector<uint8_t> s;
        if (c < 256) {
            prefix_[next_] = (uint16_t)prev_;
            suffix_[next_] = (uint8_t)c;
            s.push_back((uint8_t)c);
            first_char_ = (uint8_t)c;
        } else if (c < next_) {
            prefix_[next_] = (uint16_t)prev_;
            if (!walk(c, s))
                return;
            first_char_ = s[0];
            suffix_[next_] = first_char_;
        } else {
            suffix_[next_] = first_char_;
            prefix_[next_] = (uint16_t)prev_;
            if (!walk(prev_, s))
                return;
            s.push_back(first_char_);
        }
        out_.insert(out_.end(), s.begin(), s.end());
        prev_ = c;
        next_++;
    }
    void raw(const std::vector<uint8_t> &run)
    {
        if (result_ == 0)
            out_.insert(out_.end(), run.begin(), run.end());
    }
    const std::vector<uint8_t> &output() const { return out_; }
    int result() const { return result_; }

private:
    bool walk(unsigned x, std::vector<uint8_t> &s)
    {
        std::vector<uint8_t> back;
        while (x >= 256) {
            if (x >= 22528 || back.size() >= 22528) {
                result_ = -1;
                return false;
            }
            back.push_back(suffix_[x]);
            x = prefix_[x];
        }
        back.push_back((uint8_t)x);
        s.assign(back.rbegin(), back.rend());
        return true;
    }

    std::vector<uint16_t> prefix_;
    std::vector<uint8_t> suffix_;
    unsigned next_ = 256;
    unsigned prev_ = 0;
    uint8_t first_char_ = 0;
    std::vector<uint8_t> out_;
    int result_ = 0;
};

class lzw_stream_builder {
public:
    // One code at the current width. The first code of a generation is 9
    // bits and adds no entry; every other adds one (next_code + 1).
    void code(unsigned c)
    {
        if (control_due_)
            throw std::logic_error("a control field is due");
        w_.put(c, width_);              // code
        if (first_) {
            first_ = false;
            model_.first(c);
            return;
        }
        model_.code(c);
        next_code_++;
        control_due_ = next_code_ % 512 == 511;
    }
    // Control point, mode 0 with field 0: the generation goes on (and the
    // decoder still restarts at next_code 22527).
    void go_on()
    {
        need_control();
        w_.put(0, 1);                   // mode flag 0
        w_.put(0, 2);                   // field 0: go on
        if (next_code_ == 22527) {
            new_generation();
            return;
        }
        width_ = next_code_ > 16382 ? 15 : next_code_ > 8190 ? 14 : next_code_ > 4094 ? 13
               : next_code_ > 2046 ? 12 : next_code_ > 1022 ? 11 : 10;
    }
    // Control point, mode 0 with field 1..3: a new generation.
    void restart(unsigned field)
    {
        need_control();
        w_.put(0, 1);                   // mode flag 0
        w_.put(field, 2);               // field: restart
        new_generation();
    }
    // Control point, mode 1: raw runs, each realigned, the last followed by
    // flag 0 and so a new generation.
    void raw_runs(const std::vector<std::vector<uint8_t>> &runs)
    {
        need_control();
        w_.put(1, 1);                   // mode flag 1
        for (size_t i = 0; i < runs.size(); i++) {
            w_.align();                 // the rest of the group, skipped
            w_.raw_byte((uint8_t)(runs[i].size() >> 8));    // length, high byte
            w_.raw_byte((uint8_t)runs[i].size());           // length, low byte
            w_.raw(runs[i].data(), runs[i].size());         // the run
            model_.raw(runs[i]);
            w_.put(i + 1 < runs.size() ? 1 : 0, 1);         // another run?
        }
        new_generation();
    }

    bool control_due() const { return control_due_; }
    bool first_pending() const { return first_; }
    unsigned next_code() const { return next_code_; }
    unsigned width() const { return width_; }
    bit_writer &writer() { return w_; }
    // What the stream expands to, and the result, by the model.
    const std::vector<uint8_t> &expected() const { return model_.output(); }
    int expected_result() const { return model_.result(); }
    std::vector<uint8_t> finish() { return w_.finish(); }

private:
    void need_control()
    {
        if (!control_due_)
            throw std::logic_error("no control field is due");
        control_due_ = false;
    }
    void new_generation()
    {
        next_code_ = 256;
        width_ = 9;
        first_ = true;
    }

    bit_writer w_;
    lzw_model model_;
    unsigned next_code_ = 256;
    unsigned width_ = 9;
    bool first_ = true;
    bool control_due_ = false;
};
