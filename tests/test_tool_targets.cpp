// test_tool_targets.cpp - which system vrk names for a program image: 32-bit Windows, and the two 32-bit ARM stubs told apart by their attributes
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "driver.h"
#include "files.h"
#include "process.h"
#include "tool_run.h"

namespace {

void put_le(bytes &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// An .ARM.attributes section: 'A', one "aeabi" subsection, one File block.
bytes attributes(const bytes &file_attributes)
{
    bytes block = {1, 0, 0, 0, 0};  // Tag_File, then the block's length
    block.insert(block.end(), file_attributes.begin(), file_attributes.end());
    put_le(block, 1, (uint32_t)block.size(), 4);
    bytes sub = {0, 0, 0, 0, 'a', 'e', 'a', 'b', 'i', 0};  // length, vendor
    sub.insert(sub.end(), block.begin(), block.end());
    put_le(sub, 0, (uint32_t)sub.size(), 4);
    bytes section = {'A'};
    section.insert(section.end(), sub.begin(), sub.end());
    return section;
}

// The head of a 32-bit little-endian ARM ELF program whose section table
// (two entries: the null one and SHT_ARM_ATTRIBUTES) follows the section.
bytes arm_elf(const bytes &section)
{
    bytes b(64, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};  // ELFCLASS32, ELFDATA2LSB, EV_CURRENT
    std::copy(std::begin(ident), std::end(ident), b.begin());
    put_le(b, 16, 2, 2);           // e_type: ET_EXEC
    put_le(b, 18, 40, 2);          // e_machine: EM_ARM
    put_le(b, 36, 0x05000400, 4);  // e_flags: EABI 5, hard float
    put_le(b, 46, 40, 2);          // e_shentsize
    put_le(b, 48, 2, 2);           // e_shnum
    const size_t at = b.size();
    b.insert(b.end(), section.begin(), section.end());
    put_le(b, 32, (uint32_t)b.size(), 4);  // e_shoff
    bytes table(80, 0);
    put_le(table, 40 + 4, 0x70000003, 4);              // sh_type: SHT_ARM_ATTRIBUTES
    put_le(table, 40 + 16, (uint32_t)at, 4);           // sh_offset
    put_le(table, 40 + 20, (uint32_t)section.size(), 4);  // sh_size
    b.insert(b.end(), table.begin(), table.end());
    return b;
}

// What `vrk list` calls the image of a file made with this stub in front.
std::string listed_platform(const bytes &stub)
{
    scratch_dir dir;
    // The mark by which vrk sfx --stub knows an extractor, behind the rest.
    const std::string mark = VRK_EXTRACTOR_MARK;
    bytes marked = stub;
    marked.insert(marked.end(), mark.begin(), mark.end());
    write_file(dir.at("stub"), marked, 0755);
    write_file(dir.at("a.txt"), std::string("a\n"));
    run_result made = run_vrk(dir.path, {"sfx", "--stub", "stub", "out", "a.txt"});
    EXPECT_EQ(made.status, 0) << made.err;
    run_result listed = run_vrk(dir.path, {"list", "out"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    size_t from = listed.out.find("image for "), to = listed.out.find(" (not extracted)");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "no image line in: " + listed.out;
    return listed.out.substr(from + 10, to - from - 10);
}

// Tag_CPU_name (5, text) "6KZ", then Tag_CPU_arch (6) and Tag_FP_arch (10).
bytes cpu(uint8_t arch) { return {5, '6', 'K', 'Z', 0, 6, arch, 10, 2}; }

TEST(tool_targets, arm_programs_are_named_by_their_cpu_architecture)
{
    struct arm_case {
        const char *what;
        bytes stub;
        const char *platform;
    };
    bytes no_number = cpu(7);
    no_number.resize(6);  // Tag_CPU_arch with its value cut off
    bytes endless = {6, 0x87};  // a ULEB128 number that never ends
    bytes compat = {32, 1, 'g', 'n', 'u', 0, 6, 7};  // Tag_compatibility: a number and text
    bytes long_sub = arm_elf(attributes(cpu(7)));
    put_le(long_sub, 64 + 1, 0x7FFFFFFF, 4);  // the subsection claims more than the section has
    bytes long_block = arm_elf(attributes(cpu(7)));
    put_le(long_block, 64 + 1 + 10 + 1, 0xFFFFFFF0, 4);  // the File block too
    bytes far_table = arm_elf(attributes(cpu(7)));
    put_le(far_table, 32, 0xFFFFFFF0, 4);  // e_shoff past the end
    bytes many_sections = arm_elf(attributes(cpu(7)));
    put_le(many_sections, 48, 0xFFFF, 2);  // e_shnum past the end
    bytes far_section = arm_elf(attributes(cpu(7)));
    put_le(far_section, far_section.size() - 40 + 20, 0xFFFFFF00, 4);  // sh_size past the end
    const arm_case table[] = {
        {"ARMv6KZ, the Raspberry Pi 1's", arm_elf(attributes(cpu(7))), "linux-armv6"},
        {"ARMv6", arm_elf(attributes(cpu(6))), "linux-armv6"},
        {"ARMv6K", arm_elf(attributes(cpu(9))), "linux-armv6"},
        {"ARMv6T2: Thumb-2, no ARM1176", arm_elf(attributes(cpu(8))), "linux-armhf"},
        {"ARMv7, Debian's armhf", arm_elf(attributes(cpu(10))), "linux-armhf"},
        {"after Tag_compatibility", arm_elf(attributes(compat)), "linux-armv6"},
        {"no Tag_CPU_arch", arm_elf(attributes({10, 2})), "linux-armhf"},
        {"no attributes section", arm_elf({}), "linux-armhf"},
        {"a value cut off", arm_elf(attributes(no_number)), "linux-armhf"},
        {"a number without end", arm_elf(attributes(endless)), "linux-armhf"},
        {"another vendor's subsection", arm_elf([] {
             bytes s = attributes(cpu(7));
             s[5] = 'x';  // "xeabi"
             return s;
         }()),
         "linux-armhf"},
        {"subsection longer than its section", long_sub, "linux-armhf"},
        {"File block longer than its subsection", long_block, "linux-armhf"},
        {"section table past the end", far_table, "linux-armhf"},
        {"more sections than the file holds", many_sections, "linux-armhf"},
        {"section past the end", far_section, "linux-armhf"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listed_platform(c.stub), c.platform);
    }
}

TEST(tool_targets, a_32_bit_windows_program_is_windows_i686)
{
    bytes pe(256, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    put_le(pe, 0x3C, 0x80, 4);  // e_lfanew
    pe[0x80] = 'P';
    pe[0x81] = 'E';
    put_le(pe, 0x84, 0x014C, 2);  // Machine: I386
    EXPECT_EQ(listed_platform(pe), "windows-i686");
}

}  // namespace
