// test_tool_verify.cpp - `vrk test` predicts the extractor's status, and `vrk sfx --from` keeps what verifies
//
// Both commands decide with the core's own member_run/member_fault and the
// loader's entry test, so for any archive, damaged or not, the status that
// `vrk test` predicts must be the one the extractor really ends with, and a
// self-extracting file that `vrk sfx --from` makes must pass `vrk test` and
// extract.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "files.h"
#include "layout.h"
#include "process.h"
#include "tool_run.h"

namespace {

// The status `vrk test` says the extractor would end with: 0 when it
// passes, else the one named in its last line.
int predicted_status(const run_result &r)
{
    if (r.status == 0)
        return 0;
    const std::string key = "(the extractor would end with status ";
    size_t at = r.err.rfind(key);
    if (at == std::string::npos)
        return -1;
    return std::stoi(r.err.substr(at + key.size()));
}

// The extractor's real status on file, run quietly in a fresh folder.
int extractor_status(const std::string &file)
{
    scratch_dir here;
    run_options o;
    o.args = {"!"};
    o.cwd = here.path;
    o.stdin_closed = true;
    return run_program(file, o).status;
}

bytes text_of(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    static const char *const words[] = {"alpha ", "bravo ", "charlie ", "delta\n", "echo ", "fox "};
    bytes b;
    while (b.size() < n) {
        const char *w = words[g() % 6];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Check both properties on one archive; what names the case in messages.
void expect_prediction_and_conversion(const scratch_dir &dir, const bytes &archive, const std::string &what)
{
    write_file(dir.at("x.sfx"), archive, 0755);
    int real = extractor_status(dir.at("x.sfx"));
    run_result t = run_vrk_without_input(dir.path, {"test", "-q", "x.sfx"});
    ASSERT_EQ(predicted_status(t), real) << what << ": vrk test said\n" << t.out << t.err;

    ::unlink(dir.at("y.sfx").c_str());
    run_result s = run_vrk_without_input(dir.path, {"sfx", "-q", "y.sfx", "--from", "x.sfx"});
    if (s.status != 0) {
        EXPECT_FALSE(file_exists(dir.at("y.sfx"))) << what;
        return;
    }
    run_result again = run_vrk_without_input(dir.path, {"test", "-q", "y.sfx"});
    EXPECT_EQ(again.status, 0) << what << ": sfx --from accepted it, test of the result said\n" << again.err;
    EXPECT_EQ(extractor_status(dir.at("y.sfx")), 0) << what << ": the converted file does not extract";
}

}  // namespace

// Pins: sfx --from copied a stored member's stored_size bytes while the
// extractor reads expanded_size, so an archive that `vrk test` called good
// became a self-extracting file that fails.
TEST(tool_verify, sfx_from_copies_what_the_extractor_reads)
{
    scratch_dir dir;
    bytes a = to_bytes("alpha alpha alpha\n"), b = to_bytes("bravo bravo\n");
    member_data first = stored_member("A.TXT", a);
    member_data second = stored_member("B.TXT", b);
    // first's entry names 4 stored bytes, but the extractor copies its 18:
    // they are there, and its CRC covers them.
    first.entry.stored_size = 4;
    bytes archive = make_sfx({first, second});
    write_file(dir.at("x.sfx"), archive, 0755);
    ASSERT_EQ(run_vrk_without_input(dir.path, {"test", "x.sfx"}).status, 0);
    ASSERT_EQ(extractor_status(dir.at("x.sfx")), 0);

    run_result s = run_vrk_without_input(dir.path, {"sfx", "y.sfx", "--from", "x.sfx"});
    ASSERT_EQ(s.status, 0) << s.err;
    run_result t = run_vrk_without_input(dir.path, {"test", "y.sfx"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    scratch_dir here;
    run_options o;
    o.args = {"!"};
    o.cwd = here.path;
    ASSERT_EQ(run_program(dir.at("y.sfx"), o).status, 0);
    EXPECT_EQ(read_file(here.at("A.TXT")), a);
    EXPECT_EQ(read_file(here.at("B.TXT")), b);
}

// A table of damaged archives, one kind of damage each.
TEST(tool_verify, test_predicts_the_extractor_on_damaged_archives)
{
    const size_t image = extractor_image().size();
    member_data a = stored_member("A.TXT", to_bytes("alpha alpha alpha\n"));
    member_data packed = compressed_member("P.TXT", text_of(6000, 1));
    member_data odd = stored_member("ODD.DAT", to_bytes("odd"));
    odd.entry.method = 7;
    member_data grown = packed;
    grown.entry.expanded_size += 1;  // Size Mismatch: CRC and stream are right
    member_data truncated = packed;
    truncated.entry.stored_size -= 40;  // the stream stops early: CRC error
    member_data late = stored_member("LATE.TXT", to_bytes("late"));
    late.entry.expanded_size = 400000;  // the copy runs into the end of the file
    member_data far = stored_member("FAR.TXT", to_bytes("far"));
    far.entry.position = 0x7FFFFFF0;  // the loader drops it
    member_data slash = stored_member("A/B", to_bytes("ab"));

    struct {
        const char *what;
        bytes archive;
    } cases[] = {
        {"sound", make_sfx({a, packed})},
        {"unknown method", make_sfx({a, odd})},
        {"size mismatch", make_sfx({grown})},
        {"truncated stream", make_sfx({truncated, a})},
        {"stored data runs past the end", make_sfx({late})},
        {"entry outside", make_sfx({far, a})},
        {"only an entry outside", make_sfx({far})},
        {"unsafe name", make_sfx({slash})},
        {"trailer count above 300", [&] {
             bytes b = make_sfx({a});
             b[b.size() - trailer_record_size + trailer_count_offset + 1] = 2;
             return b;
         }()},
        {"directory before the start", [&] {
             bytes b = make_sfx({a});
             b[b.size() - trailer_record_size + trailer_entry_size_offset] = 255;
             b[b.size() - trailer_record_size + trailer_count_offset] = 255;
             return b;
         }()},
        {"flipped compressed byte", [&] {
             bytes b = make_sfx({a, packed});
             b[image + a.stored.size() + 50] ^= 0x21;
             return b;
         }()},
    };
    scratch_dir dir;
    for (const auto &c : cases)
        expect_prediction_and_conversion(dir, c.archive, c.what);
}

// Seeded random damage over member data, directory and trailer.
TEST(tool_verify, test_predicts_the_extractor_under_mutation)
{
    const size_t image = extractor_image().size();
    const bytes sound = make_sfx({stored_member("A.TXT", to_bytes("alpha alpha alpha\n")),
                                  compressed_member("P.TXT", text_of(3000, 2)),
                                  stored_member("E.TXT", bytes())});
    std::mt19937 g(10);
    scratch_dir dir;
    for (int round = 0; round < 60; round++) {
        bytes b = sound;
        int changes = 1 + (int)(g() % 3);
        std::string what = "round " + std::to_string(round) + ":";
        for (int k = 0; k < changes; k++) {
            // Mostly the archive behind the image, where the fields are.
            size_t at = image + g() % (b.size() - image);
            uint8_t value = (uint8_t)g();
            what += " [" + std::to_string(at) + "]=" + std::to_string(value);
            b[at] = value;
        }
        expect_prediction_and_conversion(dir, b, what);
    }
}

