// test_directory.cpp - finding the trailer and loading the directory: every message and status of the loader
#include <gtest/gtest.h>

#include <fcntl.h>

#include "accept.h"
#include "archive.h"
#include "driver.h"
#include "driver_harness.h"

namespace {

// The member's content is derived from its name, so a test that mixes up two members also sees the
// wrong bytes.
member_data good(const std::string &name = "g.txt") { return stored_member(name, to_bytes("good " + name + "\n")); }

// Defaults describe the real layout: a 27-byte trailer behind 34-byte entries. The sizes feed the
// position of the directory, which is the end of the trailer minus trailer_size minus count times
// entry_size, so a test moves that position by passing other values.
trailer_fields trailer_with(int32_t count, uint16_t trailer_size = 27, uint8_t entry_size = 34)
{
    trailer_fields t;
    t.entry_count = count;
    t.trailer_size = trailer_size;
    t.entry_size = entry_size;
    return t;
}

// Numbers count every entry in the directory from 1, including the one that archive_builder puts
// first unless its second argument is false. The first member a test adds is therefore usually
// entry 2.
std::string ignored(int number, const std::string &name)
{
    return "WARNING: Directory entry # " + std::to_string(number) + ", file \"" + name + "\" corrupted .. Ignoring.\n";
}

// "%s" in expected texts stands for the archive's path.
std::string with_path(std::string text, const std::string &path)
{
    // Each search restarts at the beginning, so path must not contain "%s" itself or the loop
    // would never end.
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    return text;
}

struct loader_case {
    const char *what;
    // Called once, when the case runs. It may capture the test's locals by reference because
    // run_loader_cases finishes before they go out of scope.
    std::function<bytes()> build;
    std::string input;
    int status;
    std::string out, err;             // "%s" is the archive's path
    std::vector<std::string> files;   // what the folder holds afterwards, besides the archive
};

// Each case gets its own folder, so files left by one case cannot satisfy another. The archive is
// also the program being run: it is written as an executable and started with its own folder as
// working directory, so extracted files land beside it.
void run_loader_cases(const std::vector<loader_case> &cases)
{
    for (const loader_case &c : cases) {
        scratch_dir dir;
        std::string sfx = dir.at("test.sfx");
        write_file(sfx, c.build(), 0755);
        run_options o;
        o.cwd = dir.path;
        o.input = c.input;
        run_result r = run_program(sfx, o);
        // The expected texts use the resolved path, so they still match when the scratch folder is
        // reached through a symbolic link.
        std::string path = real_path(sfx);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, with_path(c.out, path)) << c.what;
        EXPECT_EQ(r.err, with_path(c.err, path)) << c.what;
        // The lists are compared whole: a missing file fails the case, and so does an extra one,
        // such as a member that should have been dropped. Sorting lets a case list its files in
        // any order.
        std::vector<std::string> expected = c.files;
        expected.push_back("test.sfx");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected) << c.what;
    }
}

const std::string not_an_archive = "ERROR: %s not an VRK archive file or is corrupted.\n";
const std::string unusable = "ERROR: Archive %s too corrupted to use.\n";

}  // namespace

TEST(directory, trailer_and_count_checks)
{
    const bytes image = extractor_image();
    // The inner lambda copies count and the image, because count is a parameter that is gone once
    // with_count returns. Passing false to finish keeps the given count in the trailer although it
    // does not match the entries really written.
    auto with_count = [&](int32_t count) {
        return [=] {
            archive_builder b(image);
            b.add(good());
            return b.finish(trailer_with(count), false);
        };
    };
    // Zeros behind the trailer cannot form a second magic, so only the distance to the end of the
    // file decides. The 3-byte magic closes the trailer, so a tail of 2512 puts its first byte
    // 2515 bytes before the end.
    auto with_tail = [&](size_t n) {
        return [=] {
            archive_builder b(image);
            b.add(good());
            return b.finish({}, true, {}, bytes(n, 0));
        };
    };
    // A refused trailer stops the run before the banner and the question: standard output stays
    // empty and only the error is printed. Status 44 means no acceptable trailer was found, 45
    // that one was found but its directory would start before the file does.
    run_loader_cases({
        {"no entries: nothing printed, nothing extracted",
         [&] { return archive_builder(image, false).finish(); }, "y", 0, said_yes, banner_text, {}},
        {"count 301", with_count(301), "y", 44, "", not_an_archive, {}},
        {"count with its top bit set", with_count(INT32_MIN), "y", 44, "", not_an_archive, {}},
        {"count -1", with_count(-1), "y", 44, "", not_an_archive, {}},
        {"trailer followed by 2512 bytes", with_tail(2512), "y", 0, said_yes + verified("g.txt"), banner_text,
         {"g.txt"}},
        {"trailer followed by 2513 bytes: its magic lies further up than the search", with_tail(2513), "y", 44,
         "", not_an_archive, {}},
        {"two magics: the later one wins",
         [&] {
             // The whole first archive serves as the image of the second, so its trailer is intact
             // but further up. Only second.txt may appear.
             archive_builder first(image);
             first.add(good("first.txt"));
             archive_builder second(first.finish(), false);
             second.add(good("second.txt"));
             return second.finish();
         },
         "y", 0, said_yes + verified("second.txt"), banner_text, {"second.txt"}},
        {"directory position before the start of the file",
         // The small static stub, so that the largest trailer size reaches
         // past the file's start.
         [&] {
             // The trailer asks for 300 * 255 + 65535 = 142035 bytes before its end, so the file
             // must be smaller than that for the position to become negative. The count stays at
             // 300, since 301 would be refused earlier with status 44.
             archive_builder b(read_file(static_stub_path()));
             b.add(good());
             return b.finish(trailer_with(300, 65535, 255), false);
         },
         "y", 45, "", "ERROR: Directory of archive %s corrupted.\n", {}},
    });
}

// 300 is the largest count the loader accepts; 301 is refused in trailer_and_count_checks.
TEST(directory, three_hundred_entries_load)
{
    archive_builder b(extractor_image());
    std::string out = said_yes;
    std::vector<std::string> files;
    // The loop adds 299 members because the builder's own first entry makes the 300th. That entry
    // has no line in the expected output.
    for (int i = 1; i < 300; i++) {
        char name[16];
        snprintf(name, sizeof name, "m%03d.bin", i);
        // The one-byte content wraps at 256, so m256.bin holds 0. Neighbouring members still
        // differ, which would expose an entry paired with its neighbour's data.
        b.add(stored_member(name, bytes(1, (uint8_t)i)));
        out += verified(name);
        files.push_back(name);
    }
    ASSERT_EQ(b.entries.size(), 300u);
    bytes archive = b.finish();
    run_loader_cases({{"300 entries", [&] { return archive; }, "y", 0, out, banner_text, files}});
}

// The acceptance test at its bounds; dropped entries leave no gap, and the
// accepted ones around them extract.
TEST(directory, entry_acceptance_bounds_and_warnings)
{
    const bytes image = extractor_image();
    auto bounds = [&] {
        archive_builder b(image);
        const bytes a_data = to_bytes("aaaaa");
        int32_t a_at = b.add_data(a_data);
        // Read after the data is added, since the directory follows the data. Nothing below adds
        // more data, so dp stays the position the loader will compute and the limits built on it
        // are exact.
        int32_t dp = b.directory_position();
        auto entry = [&](const std::string &name, int32_t stored, int32_t position) {
            entry_fields e;
            e.name = name;
            e.stored_size = stored;
            e.position = position;
            return e;
        };
        // The stored size is at its upper limit and far larger than the five bytes present. The
        // member still verifies, because expanded_size and the CRC describe the real data.
        entry_fields a = entry("A.stored+1", dp + 1, a_at);  // accepted
        a.expanded_size = 5;
        a.crc = crc16_of_bytes(a_data);
        b.add_entry(a);
        b.add_entry(entry("B.stored+2", dp + 2, a_at));      // dropped
        b.add_entry(entry("C.position", 0, dp));             // accepted: an empty member at dp
        b.add_entry(entry("D.pos+1", 0, dp + 1));            // dropped
        b.add_entry(entry("E.stored-1", -1, a_at));          // dropped
        b.add_entry(entry("F.pos-1", 0, -1));                // dropped
        return b.finish();
    };
    auto one_bad = [&] {
        archive_builder b(image);
        b.add(good());
        entry_fields e;
        e.name = "ABCDEFGHIJKLM";  // 13 bytes, no NUL: shown whole
        e.position = -5;
        b.add_entry(e);
        return b.finish();
    };
    // Each entry breaks one rule only. stored_size goes back to 0 before the second entry, so that
    // one is dropped for its position alone.
    auto all_bad = [&] {
        archive_builder b(image, false);
        entry_fields e;
        e.name = "bad1";
        e.stored_size = -1;
        b.add_entry(e);
        e.name = "bad2";
        e.stored_size = 0;
        e.position = INT32_MIN;
        b.add_entry(e);
        return b.finish();
    };
    const std::string warnings = ignored(3, "B.stored+2") + ignored(5, "D.pos+1") + ignored(6, "E.stored-1") +
                                 ignored(7, "F.pos-1");
    // Warnings come before the question, so they precede said_yes or said_no. A dropped entry
    // leaves status 71 when the user declines, but 3 when extraction goes ahead. With no entry
    // left, the question is never asked.
    run_loader_cases({
        {"bounds: 4 warnings, numbered from 1 among all entries", bounds, "y", 3,
         warnings + said_yes + verified("A.stored+1") + verified("C.position"), banner_text,
         {"A.stored+1", "C.position"}},
        {"one dropped entry, then declined: its warning is the status", one_bad, "n", 71,
         ignored(3, "ABCDEFGHIJKLM") + said_no, banner_text, {}},
        {"every entry dropped", all_bad, "y", 47, ignored(1, "bad1") + ignored(2, "bad2"), unusable, {}},
    });
}

TEST(directory, entry_size_and_short_directories)
{
    const bytes image = extractor_image();
    run_loader_cases({
        {"entry size 40: six bytes behind each entry skipped",
         [&] {
             archive_builder b(image);
             b.add(good("one.txt"));
             b.add(good("two.txt"));
             return b.finish(trailer_with(0, 27, 40), true, bytes(6, 0xEE));
         },
         "y", 0, said_yes + verified("one.txt") + verified("two.txt"), banner_text, {"one.txt", "two.txt"}},
        {"entry size 42 with vrk's extension block on every entry: plain members extract exactly as before",
         [&] {
             archive_builder b(image);
             b.add(good("one.txt"));
             b.add(good("two.txt"));
             for (auto &e : b.entries)
                 e.extended = true;
             return b.finish(trailer_with(0, 27, entry_extended_size));
         },
         "y", 0, said_yes + verified("one.txt") + verified("two.txt"), banner_text, {"one.txt", "two.txt"}},
        {"entry size 0 and a trailer size that places one entry before the trailer: the second read is short",
         [&] {
             archive_builder b(image, false);
             b.add(good());
             return b.finish(trailer_with(2, 27 + 34, 0), false);
         },
         "y", 70, "WARNING: Only 1 directory entries out of 2 found.\n" + said_yes + verified("g.txt"), banner_text,
         {"g.txt"}},
        {"a directory that starts at the end of the file: no entry, then too corrupted",
         [&] { return archive_builder(image, false).finish(trailer_with(1, 0, 0), false); }, "y", 47,
         "WARNING: Only 0 directory entries out of 1 found.\n", unusable, {}},
    });
}

// A file shorter than one window is searched from its start; the loader in
// a child, since no program is that small.
TEST(directory, file_shorter_than_one_window)
{
    archive_builder b(to_bytes("0123456789"), false);
    b.add(stored_member("tiny.txt", to_bytes("hi")));
    bytes archive = b.finish();
    ASSERT_LT(archive.size(), 256u);
    // Two folders keep the archive apart from the working directory, where the member is
    // extracted.
    scratch_dir home, work;
    std::string path = home.at("tiny.vrk");
    write_file(path, archive);
    run_result r = run_in_child([&] { extractor_run(path.c_str(), false, answer_yes); }, work.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, said_yes + verified("tiny.txt"));
    EXPECT_EQ(read_file(work.at("tiny.txt")), to_bytes("hi"));
}

namespace {

// find_trailer over file, written to one scratch file that every call reuses.
int32_t trailer_search(const bytes &file)
{
    static scratch_dir d;
    static int fd = open(d.at("f").c_str(), O_RDWR | O_CREAT, 0644);
    // Truncating first matters: a shorter file written over a longer one would otherwise keep the
    // old tail, perhaps with an old magic in it. pwrite leaves the file offset alone, so the
    // search starts wherever the previous call left it.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), file.size(), 0) != (ssize_t)file.size())
        ADD_FAILURE() << "cannot write the search file";
    uint8_t trailer[trailer_record_size];
    return find_trailer(fd, trailer);
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Every length of bytes behind the trailer, across all ten windows and
// their overlaps: found up to 2512, never from 2513 on.
TEST(directory, trailer_search_covers_the_last_2515_bytes)
{
    // With a count of 0 the directory position equals the trailer's own start, so a successful
    // search must return exactly lead.
    const bytes trailer = encode_trailer(trailer_with(0));
    // With 3000 the file is always longer than the searched range. With 2000 it is shorter for
    // tails up to 487, so the search also has to stop correctly at the start of the file.
    for (size_t lead : {3000u, 2000u}) {
        for (size_t tail = 0; tail <= 2520; tail++) {
            bytes file = cat({bytes(lead, 0), trailer, bytes(tail, 0)});
            int32_t expected = tail <= 2512 ? (int32_t)lead : -2;
            ASSERT_EQ(trailer_search(file), expected) << "lead " << lead << " tail " << tail;
        }
    }
}

TEST(directory, trailer_search_edges)
{
    // This trailer has no entries, so its result is its own offset. In the row with two magics,
    // the second trailer starts at 27 + 600 = 627.
    const bytes empty_trailer = encode_trailer(trailer_with(0));
    struct row {
        const char *what;
        bytes file;
        int32_t result;
    };
    // In the row with the stray magic, the bytes before it are zeros and so read as count 0 and
    // trailer size 0; the result is the end of the magic, 100 + 27 + 40 + 3 = 170. The count 301
    // row has room for all its entries, so only the range check can refuse it. In the last two
    // rows the trailer ends at 37, so size 37 gives 0 and 38 gives -1.
    const row rows[] = {
        {"empty file", {}, -2},
        {"the trailer alone", empty_trailer, 0},
        {"short file: magic end counted from 0", cat({to_bytes("abc"), empty_trailer, to_bytes("xy")}), 3},
        {"magic too close to the start for a trailer", cat({bytes(23, 0), to_bytes("VRK"), bytes(100, 0)}), -2},
        {"later of two magics", cat({empty_trailer, bytes(600, 0), empty_trailer}), 627},
        {"a magic in the bytes behind the trailer wins, whatever its trailer holds",
         cat({bytes(100, 0), empty_trailer, bytes(40, 0), to_bytes("VRK"), bytes(10, 0)}), 170},
        {"count 300 passes the range check", cat({bytes(300 * 34, 0), encode_trailer(trailer_with(300))}), 0},
        {"count 300 with a directory before the start", cat({bytes(100, 0), encode_trailer(trailer_with(300))}), -1},
        {"count 301", cat({bytes(301 * 34, 0), encode_trailer(trailer_with(301))}), -2},
        {"trailer size beyond the start", cat({bytes(10, 0), encode_trailer(trailer_with(0, 38))}), -1},
        {"trailer size one less than possible", cat({bytes(10, 0), encode_trailer(trailer_with(0, 37))}), 0},
    };
    for (const row &c : rows)
        EXPECT_EQ(trailer_search(c.file), c.result) << c.what;
}

// The loader's search leans on a seek that refuses to go before the start
// (or past what a signed 32-bit position holds) and then stays put.
TEST(directory, seek_refuses_and_stays_put)
{
    scratch_dir d;
    write_file(d.at("f"), bytes(1000, 7));
    int fd = open(d.at("f").c_str(), O_RDONLY);
    ASSERT_EQ(pl_seek(fd, 100, PL_SEEK_SET), 100);
    struct row {
        int32_t offset;
        pl_seek_origin origin;
        int32_t result;
    };
    // Order matters, as each row starts where the previous one ended. The four refusals all start
    // from 100, so -101 would reach -1. The later rows then move to 0, 744 (1000 - 256), 5000 and
    // back to 100.
    const row rows[] = {
        {-1, PL_SEEK_SET, -1},   {-101, PL_SEEK_CUR, -1}, {-1001, PL_SEEK_END, -1},
        {INT32_MAX, PL_SEEK_CUR, -1},  // beyond a signed 32-bit position
        {-1000, PL_SEEK_END, 0}, {-256, PL_SEEK_END, 744}, {5000, PL_SEEK_SET, 5000},  // past the end is a position
        {-4900, PL_SEEK_CUR, 100},
    };
    for (const row &c : rows) {
        // The position is read with lseek before and after, independently of pl_seek's return
        // value, so a refusal that still moved the offset would be caught.
        int32_t before = (int32_t)lseek(fd, 0, SEEK_CUR);
        int32_t got = pl_seek(fd, c.offset, c.origin);
        EXPECT_EQ(got, c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ((int32_t)lseek(fd, 0, SEEK_CUR), got < 0 ? before : got) << c.offset << " from " << c.origin;
    }
    close(fd);
}

// vrk's extension block is read only where it is whole, signed and of
// version 1: an older archive whose longer entries hold other bytes must
// never be read as extended, and the reads stay in step with the entries.
TEST(directory, extension_block_recognised_only_when_signed_and_versioned)
{
    auto block = [](const char *sig, uint8_t version, uint8_t flags) {
        bytes b(sig, sig + 4);
        b.push_back(version);
        b.push_back(flags);
        b.push_back(0);
        b.push_back(0);
        return b;
    };
    struct row {
        const char *what;
        uint8_t entry_size;
        bytes tail;   // the bytes behind each entry's 34
        uint8_t expected;
    } rows[] = {
        {"a tree member", 42, block("vrkx", 1, extension_flag_tree), extension_present | extension_flag_tree},
        {"a plain member with the block", 42, block("vrkx", 1, 0), extension_present},
        {"flags not known are not kept", 42, block("vrkx", 1, 0xFE), extension_present},
        {"another version", 42, block("vrkx", 2, 1), 0},
        {"another signature", 42, block("VRKX", 1, 1), 0},
        {"too short to hold the block", 41, bytes(7, 0), 0},
        {"a longer entry: the block, then bytes skipped", 50,
         [&] { bytes b = block("vrkx", 1, 1); b.resize(16, 0xEE); return b; }(), extension_present | 1},
        {"the format's own entries", 34, {}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir d;
        bytes file;
        for (const char *name : {"first", "second"}) {
            entry_fields e;
            e.name = name;
            bytes rec = encode_entry(e);
            file.insert(file.end(), rec.begin(), rec.end());
            file.insert(file.end(), r.tail.begin(), r.tail.end());
        }
        write_file(d.path + "/dir", file);
        pl_handle h = pl_open_read((d.path + "/dir").c_str());
        ASSERT_GE(h, 0);
        for (const char *name : {"first", "second"}) {
            uint8_t entry[entry_record_size];
            uint8_t extension = 0xAA;
            ASSERT_TRUE(entry_read_next(h, r.entry_size, entry, &extension));
            char got[entry_name_size + 1];
            entry_name(entry, got);
            EXPECT_STREQ(got, name);
            EXPECT_EQ(extension, r.expected);
        }
        pl_close(h);
    }
}
