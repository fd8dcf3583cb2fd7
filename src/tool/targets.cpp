// targets.cpp - the platforms a self-extracting file can be made for: their extractor images and name rules
#include "targets.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "archive.h"
#include "device_names.h"
#include "driver.h"
#include "extractor_image.h"
#include "inputs.h"
#include "tool.h"

// Every target with the least CPU (and system) its extractor runs on:
// the cross compilers' defaults (gcc -Q --help=target, gcc -v), but for
// linux-armv6, built for the Raspberry Pi 1 and Zero, and the Windows
// stubs' GetTickCount64, which Windows has from Vista on.
struct target_row {
    const char *name;
    const char *baseline;
};
static const target_row target_rows[] = {
    {"linux-x86_64", "x86-64"},
    {"linux-i386", "i686 or later"},
    {"linux-aarch64", "ARMv8-A"},
    {"linux-armhf", "ARMv7-A with VFPv3-D16"},
    {"linux-armv6", "ARMv6 with VFPv2: Raspberry Pi 1 and Zero"},
    {"linux-riscv64", "RV64GC"},
    {"linux-ppc64el", "POWER8 or later"},
    {"linux-s390x", "z196 or later"},
    {"windows-x86_64", "x86-64, Windows Vista or later"},
    {"windows-i686", "i686 or later, Windows Vista or later"},
    {"dos", "386 or later, MS-DOS 3.0 or later"},
};

const std::vector<std::string> &known_targets()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names;
        for (const target_row &row : target_rows)
            names.push_back(row.name);
        return names;
    }();
    return all;
}

std::string target_baseline(const std::string &target)
{
    for (const target_row &row : target_rows)
        if (target == row.name)
            return row.baseline;
    return "";
}

std::string default_target() { return VRK_HOST_TARGET; }

bool is_windows_target(const std::string &t) { return t.rfind("windows", 0) == 0; }

// Windows and MS-DOS find programs by their extension; the extractors
// there name their own image so.
static std::string entry_name_for(const std::string &target)
{
    return is_windows_target(target) || target == "dos" ? "VRKSFX.EXE" : "VRKSFX";
}

// Unlike the name in the directory, the "dos" file carries no extension here: "vrksfx-dos", but
// "vrksfx-windows-x86_64.exe".
static std::string file_name_for(const std::string &target)
{
    return "vrksfx-" + target + (is_windows_target(target) ? ".exe" : "");
}

static bool read_program(const std::string &path, std::vector<uint8_t> &bytes, uint32_t &time)
{
    struct stat st;
    // Only a regular file, directly or through a link, is accepted; a directory is turned down
    // before the stream is opened.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    time = (uint32_t)st.st_mtim.tv_sec;
    return (bool)f || f.eof();
}

// vrk's own folder, from the kernel's link to the running program.
static std::string own_folder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string p(buf, (size_t)n);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

static std::string targets_text()
{
    std::string s;
    for (const auto &t : known_targets())
        s += (s.empty() ? "" : ", ") + t;
    return s;
}

target_image image_for_target(const std::string &target, const std::string &output)
{
    bool known = false;
    for (const auto &t : known_targets())
        known = known || t == target;
    // Checked before the name becomes part of a path below. This refusal lists every known target,
    // the one at the end only those embedded.
    if (!known)
        fail(output, "unknown target \"" + target + "\" (" + targets_text() + ")");
    target_image image;
    image.target = target;
    image.entry_name = entry_name_for(target);
    for (unsigned i = 0; i < embedded_image_count; i++) {
        const embedded_image &e = embedded_images[i];
        if (target == e.target) {
            image.bytes.assign(e.start, e.end);
            image.time = *e.time;
            return image;
        }
    }
    // Not built into this vrk: a stub installed beside it, if any.
    std::string folder = own_folder();
    // For a program in /usr/bin this tries /usr/bin, then /usr/bin/../lib/vrk. The file's name
    // alone is not enough: its header must give the same target, otherwise the next folder is
    // tried and its file replaces the bytes read.
    if (!folder.empty())
        for (const std::string &dir : {folder, folder + "/../lib/vrk"})
            if (read_program(dir + "/" + file_name_for(target), image.bytes, image.time) &&
                image_platform(image.bytes.data(), image.bytes.size()) == target)
                return image;
    std::string have;
    for (unsigned i = 0; i < embedded_image_count; i++)
        have += std::string(have.empty() ? "" : ", ") + embedded_images[i].target;
    fail(output, "this vrk has no extractor for " + target + " (it has " + have +
                     "); build one, or give it with --stub FILE");
}

// How many times the extractor's mark occurs in bytes.
static size_t marks_in(const std::vector<uint8_t> &bytes)
{
    static const char mark[] = VRK_EXTRACTOR_MARK;
    const size_t n = sizeof mark - 1;
    size_t count = 0;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), mark, mark + n)) != bytes.end(); at += n)
        count++;
    return count;
}

target_image image_from_file(const std::string &path, bool force)
{
    target_image image;
    if (!read_program(path, image.bytes, image.time))
        fail(path, errno ? system_reason(errno) : "cannot be read");
    image.target = image_platform(image.bytes.data(), image.bytes.size());
    if (image.target.empty())
        fail(path, "not a program (no ELF, PE or MS-DOS header)");
    // A whole self-extracting file in front would hide its own archive
    // behind the new one's program: never what was meant.
    pl_handle h = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t trailer[trailer_record_size];
    const bool archive_behind = h >= 0 && find_trailer(h, trailer) != trailer_not_found;
    if (h >= 0)
        close(h);
    if (archive_behind)
        fail(path, "a self-extracting file (an extractor with an archive behind it), not an extractor alone; "
                   "give the extractor alone (vrksfx), or --from " + path + " to take its members");
    // A vrk extractor carries the mark once; vrk itself, holding one for
    // each system, carries it more often.
    const size_t marks = marks_in(image.bytes);
    if (marks != 1 && !force)
        fail(path, std::string(marks == 0 ? "not a vrk extractor (it carries no extractor's mark)"
                                          : "not a vrk extractor (it holds several, as vrk itself does)") +
                       "; --force puts it in front all the same");
    if (marks != 1)
        warn(path, "not a vrk extractor; put in front as --force asks");
    image.entry_name = entry_name_for(image.target);
    return image;
}

// Reads n bytes, 4 at most, least significant first, by starting at the last: 3E 00 gives 0x003E,
// 62.
static uint32_t le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

static uint32_t be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// The CPU part of a target's name for an ELF e_machine, or "".
static std::string elf_cpu(uint32_t machine, bool wide, bool big)
{
    switch (machine) {
    case 3:   return "i386";
    case 62:  return "x86_64";
    case 183: return "aarch64";
    case 40:  return "armhf";
    case 243: return wide ? "riscv64" : "riscv32";
    case 21:  return big ? "ppc64" : "ppc64el";
    case 22:  return "s390x";
    default:  return "";
    }
}

// The system an ELF program is branded for by its EI_OSABI byte, or ""
// for a value vrk does not name. Linux programs carry 0 (System V) or 3.
static const char *elf_system(uint8_t osabi)
{
    switch (osabi) {
    case 0: case 3: return "linux";
    case 2:  return "netbsd";
    case 6:  return "solaris";
    case 9:  return "freebsd";
    case 12: return "openbsd";
    default: return "";
    }
}

// The CPU part of a target's name for a PE machine field, or "".
static std::string pe_cpu(uint32_t machine)
{
    switch (machine) {
    case 0x8664: return "x86_64";
    case 0x014C: return "i686";
    case 0x01C4: return "armv7";
    case 0xAA64: return "aarch64";
    default:     return "";
    }
}

// The Tag_CPU_arch of a 32-bit little-endian ARM ELF image, from its
// .ARM.attributes section, or -1 when the image has none that vrk can
// read. The section ('A', then subsections of "length vendor\0 data";
// in the "aeabi" one, a File block: tag 1, length, then attributes) is
// read with every length checked against what holds it.
static int arm_cpu_arch(const uint8_t *image, size_t size)
{
    const int tag_file = 1, tag_cpu_arch = 6, tag_compatibility = 32;
    const uint32_t sht_arm_attributes = 0x70000003, section_header_size = 40;
    if (size < 52)
        return -1;
    uint32_t table = le(image + 32, 4);  // e_shoff
    uint32_t entry = le(image + 46, 2);  // e_shentsize
    uint32_t count = le(image + 48, 2);  // e_shnum
    if (entry < section_header_size || table > size || count > (size - table) / entry)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *header = image + table + i * entry;
        if (le(header + 4, 4) != sht_arm_attributes)  // sh_type
            continue;
        uint32_t at = le(header + 16, 4), length = le(header + 20, 4);  // sh_offset, sh_size
        if (at > size || length > size - at || length < 1 || image[at] != 'A')
            return -1;
        const uint8_t *p = image + at + 1, *end = image + at + length;
        // ULEB128, the attributes' numbers; false past the end.
        auto number = [](const uint8_t *&q, const uint8_t *stop, uint32_t &v) {
            v = 0;
            for (int shift = 0; q < stop && shift < 32; shift += 7) {
                uint8_t b = *q++;
                v |= (uint32_t)(b & 0x7F) << shift;
                if (!(b & 0x80))
                    return true;
            }
            return false;
        };
        auto text = [](const uint8_t *&q, const uint8_t *stop) {
            while (q < stop && *q)
                q++;
            if (q == stop)
                return false;
            q++;  // past the NUL
            return true;
        };
        while (end - p >= 4) {
            uint32_t sub = le(p, 4);
            if (sub < 4 || sub > (uint32_t)(end - p))
                return -1;
            const uint8_t *sub_end = p + sub, *q = p + 4;
            const uint8_t *vendor = q;
            if (!text(q, sub_end))
                return -1;
            if (strcmp((const char *)vendor, "aeabi") == 0 && sub_end - q >= 5 && q[0] == tag_file) {
                uint32_t block = le(q + 1, 4);
                if (block < 5 || block > (uint32_t)(sub_end - q))
                    return -1;
                const uint8_t *block_end = q + block;
                q += 5;
                while (q < block_end) {
                    uint32_t tag = 0, value = 0;
                    if (!number(q, block_end, tag))
                        return -1;
                    // Tags 4 and 5 and the odd ones past 32 hold text, 32 a
                    // number and text, the others a number.
                    bool is_text = tag == 4 || tag == 5 || (tag > tag_compatibility && (tag & 1));
                    bool read = is_text ? text(q, block_end) : number(q, block_end, value);
                    if (read && tag == (uint32_t)tag_compatibility)
                        read = text(q, block_end);
                    if (!read)
                        return -1;
                    if (tag == (uint32_t)tag_cpu_arch)
                        return (int)value;
                }
            }
            p = sub_end;
        }
        return -1;
    }
    return -1;
}

std::string image_platform(const uint8_t *image, size_t size)
{
    if (size >= 20 && image[0] == 0x7F && image[1] == 'E' && image[2] == 'L' && image[3] == 'F') {
        const bool wide = image[4] == 2;        // EI_CLASS: ELFCLASS64
        const bool big = image[5] == 2;         // EI_DATA: ELFDATA2MSB
        const uint8_t osabi = image[7];         // EI_OSABI
        uint32_t machine = big ? be(image + 18, 2) : le(image + 18, 2);  // e_machine
        std::string cpu = elf_cpu(machine, wide, big);
        // Tag_CPU_arch: 6 (v6), 7 (v6KZ, the Raspberry Pi 1's) and 9 (v6K)
        // run on an ARM1176; v6T2 (8) and v7 (10) on, Thumb-2, do not.
        if (machine == 40 && !wide && !big) {
            int arch = arm_cpu_arch(image, size);
            if (arch == 6 || arch == 7 || arch == 9)
                cpu = "armv6";
        }
        std::string system = elf_system(osabi);
        if (!cpu.empty() && !system.empty())
            return system + "-" + cpu;
        std::string what = cpu.empty() ? "ELF machine " + std::to_string(machine) : "ELF " + cpu;
        return system == "linux" ? what : what + " (OS/ABI " + std::to_string(osabi) + ")";
    }
    if (size >= 64 && image[0] == 'M' && image[1] == 'Z') {
        uint32_t pe = le(image + 0x3C, 4);  // e_lfanew, where a PE header would be
        if (pe <= size - 6 && image[pe] == 'P' && image[pe + 1] == 'E' && image[pe + 2] == 0 && image[pe + 3] == 0) {
            // Named by the COFF header's machine field, whatever the CPU;
            // "windows" begins every name, which the Windows rules go by.
            uint32_t machine = le(image + pe + 4, 2);
            std::string cpu = pe_cpu(machine);
            if (!cpu.empty())
                return "windows-" + cpu;
            char hex[8];
            snprintf(hex, sizeof hex, "0x%04X", (unsigned)machine);
            return std::string("windows (PE machine ") + hex + ")";
        }
        return "dos";
    }
    return "";
}

std::string dos_name_problem(const std::string &name)
{
    static const char refused[] = " \"*+,/:;<=>?[\\]|";
    for (char c : name)
        if ((uint8_t)c < 32 || (uint8_t)c == 127 || strchr(refused, c))
            return (uint8_t)c < 32 || (uint8_t)c == 127 ? "a control character"
                                                        : std::string("the character '") + c + "'";
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (extension.find('.') != std::string::npos)
        return "more than one dot";
    if (base.empty())
        return "nothing before the dot";
    if (base.size() > 8)
        return "more than 8 characters before the dot";
    if (dot != std::string::npos && extension.empty())
        return "nothing after the dot";
    if (extension.size() > 3)
        return "more than 3 characters after the dot";
    if (is_dos_device_name(name.c_str()))
        return "the name of the MS-DOS device " + upper_ascii(base);
    return "";
}

std::string windows_name_problem(const std::string &name)
{
    static const char refused[] = "\"*/:<>?\\|";
    for (char c : name)
        if ((uint8_t)c < 32 || strchr(refused, c))
            return (uint8_t)c < 32 ? "a control character" : std::string("the character '") + c + "'";
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "it ends in a dot or a blank, which Windows drops";
    // The MS-DOS devices (any extension: "con.txt" is the console), and
    // those only Windows has: the console's own two, COM and LPT with a
    // superscript digit.
    std::string base = upper_ascii(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (is_windows_device_name(name.c_str()))
        return "the name of the Windows device " + base;
    return "";
}

bool target_runs_only_exe(const std::string &target) { return target == "dos" || is_windows_target(target); }

bool target_reads_extensions(const std::string &target) { return target != "dos"; }

std::string target_tree_problem(const std::string &target)
{
    if (!target_reads_extensions(target))
        return "the MS-DOS extractor keeps no folders";
    return "";
}

// The result is worded to follow the name in a message; it is empty when the name is allowed or
// the target has no rules.
std::string target_name_problem(const std::string &target, const std::string &name)
{
    if (target == "dos") {
        std::string why = dos_name_problem(name);
        return why.empty() ? "" : "is not an MS-DOS name (8 characters, a dot and 3 more at most): " + why;
    }
    if (is_windows_target(target)) {
        std::string why = windows_name_problem(name);
        return why.empty() ? "" : "cannot be a Windows file name: " + why;
    }
    return "";
}

std::string image_platform_in_file(int fd, int32_t size)
{
    // The headers vrk reads lie in the first few hundred bytes, but for an
    // ARM program's attributes, which lie near its end: the whole image,
    // as far as a stub could be long.
    const size_t most = 4 << 20;
    std::vector<uint8_t> head(size < 0 ? 0 : (size_t)size < most ? (size_t)size : most);
    size_t want = head.size();
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, head.data() + got, want - got, (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    return image_platform(head.data(), got);
}

std::string image_label(const std::string &platform, bool signed_image)
{
    return (platform.empty() ? "image" : "image for " + platform) + (signed_image ? ", signed" : "");
}
