// test_tool_listing.cpp - vrk list --names and --json, vrk test -v, and names shown safely in straight columns
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crc16.h"
#include "files.h"
#include "layout.h"
#include "process.h"
#include "tool_run.h"

namespace {

const uint32_t some_time = 1700000000;  // 2023-11-14T22:13:20Z

// Behind a foreign program image: every kind of entry and of name.
struct fixture {
    scratch_dir dir;
    // The image need not be a program that runs; its length is what counts. The first member's
    // data starts at 1000, and the tests below work out the other positions from there.
    bytes image;
    // The tests take their expected values from these same members. The image is not among them,
    // so entry i of the archive is members[i - 1].
    std::vector<member_data> members;
    fixture()
    {
        image = bytes(1000, 0x4D);
        member_data outside = stored_member("FAR.TXT", to_bytes("far"), some_time);
        outside.entry.stored_size = 999999;  // beyond the directory: the extractor ignores it
        member_data odd = stored_member("ODD.DAT", to_bytes("odd"), some_time);
        // A method number the tool has no name for: the entry is still listed, as "method 3", but
        // it is not extracted.
        odd.entry.method = 3;
        // The order is part of the fixture: the tests refer to members and table rows by index, so
        // a new member in the middle shifts their expectations.
        members = {
            stored_member("README.TXT", to_bytes("hello vrk\n"), some_time),
            compressed_member("DATA.TXT", bytes(3000, 'a'), some_time + 3600),
            stored_member("caf\xc3\xa9.txt", to_bytes("utf-8"), some_time),            // 9 bytes, 8 columns
            stored_member("\xe6\x97\xa5\xe6\x9c\xac.txt", to_bytes("wide"), some_time),  // 10 bytes, 8 columns
            stored_member("A\tB", to_bytes("tab"), some_time),                          // unsafe: a control byte
            stored_member("\x82X.TXT", to_bytes("cp437"), some_time),                   // a byte that is no UTF-8
            odd,
            outside,
        };
        // The image is dated one day before the archive, and DATA.TXT one hour after, so a time
        // taken from the wrong record shows up in the JSON test.
        write_file(dir.at("setup.exe"), build_archive(image, "SETUP.EXE", some_time - 86400, members, some_time));
    }
};

}  // namespace

// Of the nine entries seven are printed: the image SETUP.EXE and FAR.TXT are left out. "A\tB" is
// named although it will not be extracted. Valid UTF-8 passes unchanged, while the tab and the
// stray byte 0x82 appear as escapes in plain ASCII.
TEST(tool_listing, names_one_a_line_escaped_without_the_image_and_ignored_entries)
{
    fixture f;
    run_result r = run_vrk(f.dir.path, {"list", "--names", "setup.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "README.TXT\n"
              "DATA.TXT\n"
              "caf\xc3\xa9.txt\n"
              "\xe6\x97\xa5\xe6\x9c\xac.txt\n"
              "A\\tB\n"
              "\\x82X.TXT\n"
              "ODD.DAT\n");
}

// Callers pass the bytes as they are stored, which for a compressed member is the packed form. A
// CRC-16 has at most four hex digits, so eight bytes are enough, and the zero padding keeps the
// column straight.
std::string crc_hex(const bytes &b)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", crc16_of_bytes(b));
    return buf;
}

// Only lines that end in a newline are returned: "a\nb" gives just "a". Output whose last line is
// cut off therefore comes out one line short.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// Regression: names were padded by bytes, so a name in UTF-8 pushed its
// row out of line, and control bytes reached the terminal raw.
TEST(tool_listing, the_table_pads_by_display_width_and_escapes)
{
    fixture f;
    run_result r = run_vrk(f.dir.path, {"list", "setup.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "Name               Size     Stored  Ratio  Method      Modified             CRC");
    // Row i + 2 shows members[i]. In each of these rows the size ends in column 23: both the 9
    // bytes of this name and the 10 of the next take 8 columns, so the same 14 blanks follow.
    // Padding by bytes would move them by one and two columns.
    EXPECT_EQ(lines[4], "caf\xc3\xa9.txt              5          5   0.0%  stored      2023-11-14 22:13:20  " +
                            crc_hex(to_bytes("utf-8")));
    EXPECT_EQ(lines[5], "\xe6\x97\xa5\xe6\x9c\xac.txt              4          4   0.0%  stored      2023-11-14 "
                        "22:13:20  " + crc_hex(to_bytes("wide")));
    EXPECT_EQ(lines[6], "A\\tB                  3          3   0.0%  stored      2023-11-14 22:13:20  " +
                            crc_hex(to_bytes("tab")) + "  skipped: unsafe name");
    EXPECT_EQ(lines[7], "\\x82X.TXT             5          5   0.0%  stored      2023-11-14 22:13:20  " +
                            crc_hex(to_bytes("cp437")));
    // The sum counts what the extractor considers: not the image, not FAR.TXT.
    std::string stored = std::to_string(30 + f.members[1].stored.size());
    // Stored members come to 10 + 5 + 4 + 3 + 5 + 3 = 30 bytes, and DATA.TXT adds 3000 expanded,
    // which makes 3030. Only the first 34 characters are compared: 24 up to the blank after the
    // size, then the stored sum aligned right in 10.
    EXPECT_EQ(lines[11].substr(0, 34), "7 files            3030 " + std::string(10 - stored.size(), ' ') + stored);
}

// The JSON document, parsed and checked field by field against what the
// archive was made of.
TEST(tool_listing, json_gives_every_field_of_every_entry)
{
    fixture f;
    run_result r = run_vrk(f.dir.path, {"list", "--json", "setup.exe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json doc = nlohmann::json::parse(r.out);  // throws, and fails the test, unless it is JSON
    EXPECT_EQ(doc["archive"], "setup.exe");
    EXPECT_EQ(doc["kind"], "self-extracting");
    EXPECT_EQ(doc["image_size"], 1000);
    EXPECT_EQ(doc["time"], "2023-11-14T22:13:20Z");
    // One image and eight members, so FAR.TXT counts here and gets its own object below, though
    // the extractor ignores it.
    EXPECT_EQ(doc["entries_announced"], 9);
    EXPECT_EQ(doc["complete"], true);
    const nlohmann::json &m = doc["members"];
    ASSERT_EQ(m.size(), 9u);

    struct {
        std::string name;  // as JSON gives it back
        const char *method;
        int method_number;
        const char *time;
        // Three separate answers: FAR.TXT alone is not accepted, whereas the image, the unsafe
        // name and the unknown method are accepted but still not extracted.
        bool is_image, accepted, extracted;
    } want[] = {
        {"SETUP.EXE", "stored", 2, "2023-11-13T22:13:20Z", true, true, false},
        {"README.TXT", "stored", 2, "2023-11-14T22:13:20Z", false, true, true},
        {"DATA.TXT", "compressed", 1, "2023-11-14T23:13:20Z", false, true, true},
        {"caf\xc3\xa9.txt", "stored", 2, "2023-11-14T22:13:20Z", false, true, true},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "stored", 2, "2023-11-14T22:13:20Z", false, true, true},
        {"A\\tB", "stored", 2, "2023-11-14T22:13:20Z", false, true, false},    // as --names gives it
        {"\\x82X.TXT", "stored", 2, "2023-11-14T22:13:20Z", false, true, true},  // the byte's escape
        {"ODD.DAT", "method 3", 3, "2023-11-14T22:13:20Z", false, true, false},
        {"FAR.TXT", "stored", 2, "2023-11-14T22:13:20Z", false, false, false},
    };
    // Member data follows the image without gaps: README.TXT is at 1000 and, having 10 bytes, puts
    // DATA.TXT at 1010.
    int32_t position = 1000;
    for (size_t i = 0; i < m.size(); i++) {
        const auto &w = want[i];
        // The image has no member to compare with, so an empty entry stands in for it and
        // members[i - 1] is not evaluated at 0. The conditional yields a temporary, which the
        // const reference keeps alive until the end of the round.
        const entry_fields &e = i == 0 ? entry_fields{} : f.members[i - 1].entry;
        SCOPED_TRACE(w.name);
        EXPECT_EQ(m[i]["number"], i + 1);
        EXPECT_EQ(m[i]["name"], w.name);
        EXPECT_EQ(m[i]["method"], w.method);
        EXPECT_EQ(m[i]["method_number"], w.method_number);
        EXPECT_EQ(m[i]["time"], w.time);
        EXPECT_EQ(m[i]["is_image"], w.is_image);
        EXPECT_EQ(m[i]["accepted"], w.accepted);
        EXPECT_EQ(m[i]["extracted"], w.extracted);
        if (i == 0) {
            EXPECT_EQ(m[i]["size"], 1000);
            EXPECT_EQ(m[i]["stored_size"], 1000);
            EXPECT_EQ(m[i]["position"], 0);
            EXPECT_EQ(m[i]["crc"], crc_hex(f.image));
            continue;
        }
        EXPECT_EQ(m[i]["size"], e.expanded_size);
        EXPECT_EQ(m[i]["stored_size"], e.stored_size);
        EXPECT_EQ(m[i]["position"], position);
        char crc[8];
        snprintf(crc, sizeof crc, "%04X", e.crc);
        EXPECT_EQ(m[i]["crc"], crc);
        // Advances by the real length of the data and not by the entry's stored_size, which
        // FAR.TXT gives as 999999 for three bytes.
        position += (int32_t)f.members[i - 1].stored.size();
    }

    // A plain archive has no image.
    ASSERT_EQ(run_vrk(f.dir.path, {"create", "plain.vrk", "setup.exe"}).status, 0);
    r = run_vrk(f.dir.path, {"list", "--json", "plain.vrk"});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["kind"], "plain");
    EXPECT_TRUE(doc["image_size"].is_null());
    // A self-extracting file given to create is an input like any other: it becomes one member,
    // and its own nine entries are not taken over.
    ASSERT_EQ(doc["members"].size(), 1u);
    EXPECT_EQ(doc["members"][0]["position"], 16);
    EXPECT_EQ(doc["members"][0]["is_image"], false);
}

TEST(tool_listing, test_verbose_shows_method_size_and_crc)
{
    scratch_dir dir;
    write_file(dir.at("TEXT.TXT"), bytes(3000, 'a'));
    write_file(dir.at("caf\xc3\xa9"), to_bytes("x"));
    ASSERT_EQ(run_vrk(dir.path, {"create", "out.vrk", "TEXT.TXT", "caf\xc3\xa9"}).status, 0);
    // The CRC shown is that of the compressed stream, so the expected value is right only while
    // compressed_member and the tool produce the same bytes for this input.
    bytes text_stored = compressed_member("TEXT.TXT", bytes(3000, 'a')).stored;
    run_result r = run_vrk(dir.path, {"test", "-v", "out.vrk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The method starts in column 15 on both rows: 8 columns and 6 blanks for TEXT.TXT, 4 columns
    // and 10 blanks for the second name, which has 5 bytes.
    EXPECT_EQ(r.out, "TEXT.TXT      compressed       3000  " + crc_hex(text_stored) +
                         "  OK\n"
                         "caf\xc3\xa9          stored              1  " +
                         crc_hex(to_bytes("x")) +
                         "  OK\n"
                         "All 2 members verified.\n");
}

// The refusal must come before anything is printed, so standard output stays empty. Of the message
// only the mention of --json is checked, which leaves its wording free.
TEST(tool_listing, names_and_json_exclude_each_other)
{
    fixture f;
    run_result r = run_vrk(f.dir.path, {"list", "--names", "--json", "setup.exe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--json"), std::string::npos) << r.err;
}
