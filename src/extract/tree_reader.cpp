// tree_reader.cpp - the pax tar walker: ustar headers, extended headers, paths and content hashes
//
// The stream is read through one buffer, strictly forward. State between
// calls of the helpers below:
//   in.left      bytes of the stream not yet taken into the buffer
//   in.at/len    the buffer's unread bytes are buf[at..len)
//   in.consumed  bytes of the stream handed out so far (headers, records,
//                content, padding), always below or at the stream's length
// Every count a header or record gives is checked against what the stream
// still holds before anything is read for it, so no field can make the
// walker read past the member or loop.
#include "tree_reader.h"

#include <string.h>

#include "base.h"
#include "extract.h"

// The MS-DOS extractor never unpacks a tree (platform_config.h).
#ifndef PL_NO_FOLDER_TREES

static constexpr uint16_t block_size = 512;  // a tar header, and the unit of all padding

// ustar header fields: offset and width.
static constexpr uint16_t name_offset = 0, name_width = 100;
static constexpr uint16_t mode_offset = 100, mode_width = 8;
static constexpr uint16_t size_offset = 124, size_width = 12;
static constexpr uint16_t mtime_offset = 136, mtime_width = 12;
static constexpr uint16_t checksum_offset = 148, checksum_width = 8;
static constexpr uint16_t type_offset = 156;
static constexpr uint16_t linkname_offset = 157, linkname_width = 100;
static constexpr uint16_t magic_offset = 257;  // "ustar\0" then the version "00"
static constexpr uint16_t prefix_offset = 345, prefix_width = 155;
static_assert(prefix_offset + prefix_width <= block_size, "the ustar fields fit one block");
static_assert(name_width + 1 + prefix_width < tree_path_max, "a ustar name always fits a path");

// The longest keyword kept whole; a longer one is nothing the walker knows.
static constexpr uint16_t keyword_max = 64;
// The most bytes of one extended header: every record at its longest.
static constexpr uint32_t extended_max = 1u << 20;

static struct {
    pl_handle handle;
    uint32_t left;
    uint32_t consumed;
    uint16_t at, len;
    uint8_t buf[8192];
} in;

static tree_entry entry;
// One pax value kept whole (path or linkpath), with its NUL.
static char value[tree_path_max + 1];

// ---------------------------------------------------------------- reading

// Fills the buffer when empty; false at the end of the stream or on a read error.
static bool refill(void)
{
    if (in.at < in.len)
        return true;
    if (in.left == 0)
        return false;
    uint16_t want = in.left < sizeof in.buf ? (uint16_t)in.left : (uint16_t)sizeof in.buf;
    int32_t n = pl_read(in.handle, in.buf, want);
    if (n <= 0)
        return false;
    in.at = 0;
    in.len = (uint16_t)n;
    in.left -= (uint32_t)n;
    return true;
}

// Takes up to count bytes from the buffer without copying; 0 at the end.
static uint16_t take(const uint8_t **p, uint32_t count)
{
    if (!refill())
        return 0;
    uint16_t n = (uint16_t)(in.len - in.at);
    if (n > count)
        n = (uint16_t)count;
    *p = in.buf + in.at;
    in.at = (uint16_t)(in.at + n);
    in.consumed += n;
    return n;
}

static bool read_exact(void *dst, uint32_t count)
{
    while (count > 0) {
        const uint8_t *p;
        uint16_t n = take(&p, count);
        if (n == 0)
            return false;
        memcpy(dst, p, n);
        dst = (uint8_t *)dst + n;
        count -= n;
    }
    return true;
}

// Skips count bytes: the buffer's first, then one seek for the rest.
static bool skip(uint32_t count)
{
    uint16_t n = (uint16_t)(in.len - in.at);
    if (n > count)
        n = (uint16_t)count;
    in.at = (uint16_t)(in.at + n);
    in.consumed += n;
    count -= n;
    if (count == 0)
        return true;
    if (count > in.left || pl_seek(in.handle, (int32_t)count, PL_SEEK_CUR) < 0)
        return false;
    in.left -= count;
    in.consumed += count;
    return true;
}

// Bytes of padding after count bytes of content.
static uint32_t padding(uint32_t count) { return (block_size - count % block_size) % block_size; }

// True when count bytes of content and their padding lie within the stream.
static bool fits(uint32_t count)
{
    uint32_t remaining = in.left + (uint32_t)(in.len - in.at);
    return count <= remaining && padding(count) <= remaining - count;
}

// ---------------------------------------------------------------- fields

// An octal field: leading blanks, at least one digit, then only NULs and
// blanks. false for anything else, base-256 numbers included (a pax writer
// puts large values in records) and values above limit.
static bool octal_field(const uint8_t *f, uint16_t width, uint64_t limit, uint64_t *out)
{
    uint16_t i = 0;
    while (i < width && f[i] == ' ')
        i++;
    uint64_t v = 0;
    uint16_t digits = 0;
    for (; i < width && f[i] >= '0' && f[i] <= '7'; i++, digits++) {
        v = v << 3 | (uint64_t)(f[i] - '0');
        if (v > limit)
            return false;
    }
    for (; i < width; i++)
        if (f[i] != 0 && f[i] != ' ')
            return false;
    *out = v;
    return digits > 0;
}

// A pax decimal value of up to max_digits digits, all of it digits; false otherwise.
static bool decimal_value(const char *s, uint16_t max_digits, uint64_t *out)
{
    uint64_t v = 0;
    uint16_t n = 0;
    for (; *s; s++, n++) {
        if (*s < '0' || *s > '9' || n == max_digits)
            return false;
        v = v * 10 + (uint64_t)(*s - '0');
    }
    *out = v;
    return n > 0;
}

// A pax time: an optional '-', seconds, an optional fraction (nanoseconds
// kept, further digits dropped). Seconds beyond 12 digits (30000 years)
// are no time a file has.
static bool time_value(const char *s, int64_t *sec, uint32_t *nsec)
{
    bool negative = *s == '-';
    if (negative)
        s++;
    char whole[16];
    uint16_t n = 0;
    while (s[n] && s[n] != '.') {
        if (n == sizeof whole - 1)
            return false;
        whole[n] = s[n];
        n++;
    }
    whole[n] = 0;
    uint64_t v;
    if (!decimal_value(whole, 12, &v))
        return false;
    uint32_t fraction = 0;
    if (s[n] == '.') {
        const char *f = s + n + 1;
        uint16_t k = 0;
        for (; f[k]; k++) {
            if (f[k] < '0' || f[k] > '9')
                return false;
            if (k < 9)
                fraction = fraction * 10 + (uint32_t)(f[k] - '0');
        }
        for (; k < 9; k++)
            fraction *= 10;
    }
    // -1.25 is 1.25 seconds before 1970: -2 seconds plus 0.75.
    if (negative && fraction != 0) {
        *sec = -(int64_t)v - 1;
        *nsec = 1000000000u - fraction;
    } else {
        *sec = negative ? -(int64_t)v : (int64_t)v;
        *nsec = fraction;
    }
    return true;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;  // uppercase is not what the writer writes
}

// ---------------------------------------------------------------- paths

// The end of the component at c (its '/' or the string's NUL), or null
// when the component holds a byte below 32.
static const char *component_end(const char *c)
{
    for (; *c && *c != '/'; c++)
        if ((uint8_t)*c < 32)
            return nullptr;
    return c;
}

bool tree_path_is_safe(const char *path)
{
    if (path[0] == 0)
        return false;
    const char *c = path;
    while (true) {
        const char *end = component_end(c);
        if (!end)
            return false;
        size_t n = (size_t)(end - c);
        if (n == 0 || (n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.'))
            return false;
#ifdef PL_CHECKS_TREE_NAMES
        // Where the system has devices and other separators (Windows), each
        // component is held to the rules of a flat member's name. A longer
        // one than a folder entry holds is refused when it is made.
        char component[256];
        if (n < sizeof component) {
            memcpy(component, c, n);
            component[n] = 0;
            if (!member_name_is_safe(component))
                return false;
        }
#endif
        if (*end == 0)
            return true;
        c = end + 1;
    }
}

bool tree_link_target_is_safe(const char *link_path, const char *target)
{
    if (target[0] == 0 || target[0] == '/')
        return false;
    // The link's own folder: as many levels below the tree's root as its
    // path has separators.
    int32_t depth = 0;
    for (const char *c = link_path; *c; c++)
        depth += *c == '/';
    // ".." only before every named component: one that came after a name
    // would climb from wherever that name leads, which may be another
    // link's target, not the folder the text suggests.
    bool named = false;
    const char *c = target;
    while (true) {
        const char *end = component_end(c);
        if (!end)
            return false;
        size_t n = (size_t)(end - c);
        if (n == 2 && c[0] == '.' && c[1] == '.') {
            if (named || --depth < 0)
                return false;
        } else if (n > 0 && !(n == 1 && c[0] == '.')) {
            named = true;
        }
        if (*end == 0)
            return true;
        c = end + 1;
    }
}

static void make_shown(void)
{
    size_t n = strlen(entry.path);
    for (size_t i = 0; i <= n; i++) {
        uint8_t b = (uint8_t)entry.path[i];
        entry.shown[i] = i < n && (b < 32 || b == 127) ? '?' : (char)b;
    }
}

// ---------------------------------------------------------------- headers

// What one extended header set for the next entry.
static struct {
    bool path, link, size, mtime, sparse;
    bool too_long;  // a path or link target longer than tree_path_max
    uint32_t size_value;
} pax;

static const char *broken;  // the reason the walk ends, or null

static bool fail(const char *reason)
{
    broken = reason;
    return false;
}

// Reads the records of an extended header of size bytes (its padding too).
static bool read_extended(uint32_t size)
{
    if (size > extended_max)
        return fail("bad pax record");
    if (!fits(size))
        return fail("tar stream cut short");
    uint32_t start = in.consumed;
    uint16_t records = 0;
    while (in.consumed - start < size) {
        uint32_t left = size - (in.consumed - start);
        if (++records > tree_records_max)
            return fail("too many pax records");
        // "length keyword=value\n", length counting all of it.
        uint32_t length = 0;
        uint16_t digits = 0;
        char c;
        while (true) {
            if (digits >= left || !read_exact(&c, 1))
                return fail("bad pax record");
            digits++;
            if (c == ' ')
                break;
            if (c < '0' || c > '9' || (digits == 1 && c == '0') || digits > 7)
                return fail("bad pax record");
            length = length * 10 + (uint32_t)(c - '0');
        }
        if (length > tree_record_max || length > left || length < (uint32_t)digits + 3)
            return fail("bad pax record");
        uint32_t rest = length - digits;  // keyword, '=', value, '\n'
        char keyword[keyword_max + 1];
        uint16_t k = 0;
        while (true) {
            if (rest == 0 || !read_exact(&c, 1))
                return fail("bad pax record");
            rest--;
            if (c == '=')
                break;
            if (k < keyword_max)
                keyword[k] = c;
            k++;
        }
        if (rest == 0 || k == 0)
            return fail("bad pax record");
        keyword[k < keyword_max ? k : keyword_max] = 0;
        uint32_t value_length = rest - 1;
        bool known = k <= keyword_max && (strcmp(keyword, "path") == 0 || strcmp(keyword, "linkpath") == 0 ||
                                          strcmp(keyword, "size") == 0 || strcmp(keyword, "mtime") == 0 ||
                                          strcmp(keyword, tree_hash_keyword) == 0);
        bool too_long = value_length > tree_path_max;
        if (known && !too_long) {
            if (!read_exact(value, value_length))
                return fail("tar stream cut short");
            value[value_length] = 0;
        } else if (!skip(value_length)) {
            return fail("tar stream cut short");
        }
        if (!read_exact(&c, 1) || c != '\n')
            return fail("bad pax record");
        // Sparse files come as type '0' with a map in GNU.sparse records:
        // refused, never written out as their raw blocks.
        if (k >= 11 && memcmp(keyword, "GNU.sparse.", 11) == 0)
            pax.sparse = true;
        if (!known)
            continue;
        if (strcmp(keyword, "path") == 0 || strcmp(keyword, "linkpath") == 0) {
            bool is_path = keyword[0] == 'p';
            char *dst = is_path ? entry.path : entry.link;
            // A path the walker cannot hold is refused as unsafe, by a name
            // that says so.
            if (too_long) {
                pax.too_long = true;
                memcpy(dst, "(too long)", 11);
            } else if (strlen(value) != value_length) {
                return fail("bad pax record");
            } else {
                memcpy(dst, value, value_length + 1);
            }
            (is_path ? pax.path : pax.link) = true;
            continue;
        }
        if (too_long)
            return fail("bad pax record");
        if (strcmp(keyword, "size") == 0) {
            uint64_t v;
            if (!decimal_value(value, 10, &v) || v > 0xFFFFFFFFu)
                return fail("bad pax record");
            pax.size = true;
            pax.size_value = (uint32_t)v;
        } else if (strcmp(keyword, "mtime") == 0) {
            if (!time_value(value, &entry.mtime, &entry.mtime_nsec))
                return fail("bad pax record");
            pax.mtime = true;
        } else {
            if (value_length != 2 * sha256_digest_size)
                return fail("bad pax record");
            for (uint16_t i = 0; i < sha256_digest_size; i++) {
                int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
                if (hi < 0 || lo < 0)
                    return fail("bad pax record");
                entry.hash[i] = (uint8_t)(hi << 4 | lo);
            }
            entry.has_hash = true;
        }
    }
    return skip(padding(size)) || fail("tar stream cut short");
}

static bool header_checksum_ok(const uint8_t *h)
{
    uint64_t recorded;
    if (!octal_field(h + checksum_offset, checksum_width, 0777777, &recorded))
        return false;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < block_size; i++)
        sum += i >= checksum_offset && i < checksum_offset + checksum_width ? ' ' : h[i];
    return sum == recorded;
}

// Copies a NUL-padded header field of at most width bytes, NUL-terminated.
static size_t copy_field(char *dst, const uint8_t *f, uint16_t width)
{
    size_t n = 0;
    while (n < width && f[n])
        n++;
    memcpy(dst, f, n);
    dst[n] = 0;
    return n;
}

static bool all_zero(const uint8_t *h)
{
    for (uint16_t i = 0; i < block_size; i++)
        if (h[i])
            return false;
    return true;
}

static bool quiet;

static void refuse_unsafe(const char *shown)
{
    if (quiet)
        return;
    member_notice(notice_stream(), "ERROR: Unsafe file name \"%s\" ... Skipping\n", shown);
    tree_count_error(error_create_failed);
}

// ---------------------------------------------------------------- the walk

static void count(int16_t *tally, int16_t code)
{
    *tally = *tally > INT16_MAX - code ? (int16_t)INT16_MAX : (int16_t)(*tally + code);
}

void tree_count_error(int16_t code) { count(&error_tally, code); }

void tree_report_bad_hash(const tree_entry *e)
{
    member_notice(error_stream, "ERROR: File %s corrupted, SHA-256 error\n", e->shown);
    tree_count_error(error_corrupted);
}
void tree_count_warning(int16_t code) { count(&warning_tally, code); }

// One entry's content: hashed, handed on in blocks, then the verdict.
static bool stream_content(const tree_visitor *v, void *context)
{
    sha256_state hash;
    sha256_init(&hash);
    uint32_t left = entry.size;
    while (left > 0) {
        const uint8_t *p;
        uint16_t n = take(&p, left);
        if (n == 0)
            return fail("tar stream cut short");
        sha256_update(&hash, p, n);
        if (v->content)
            v->content(context, p, n);
        left -= n;
    }
    uint8_t digest[sha256_digest_size];
    sha256_final(&hash, digest);
    if (v->content_end)
        v->content_end(context, &entry, !entry.has_hash || memcmp(digest, entry.hash, sizeof digest) == 0);
    return skip(padding(entry.size)) || fail("tar stream cut short");
}

// One header and what belongs to it; false when the walk ends (broken set
// for a broken stream, clear at the end marker).
static bool walk_one(const tree_visitor *v, void *context)
{
    uint8_t h[block_size];
    memset(&pax, 0, sizeof pax);
    entry.has_hash = false;
    entry.mtime_nsec = 0;
    bool extended = false;
    while (true) {
        if (!read_exact(h, block_size))
            return fail("tar stream cut short");
        if (all_zero(h)) {
            // The end: a second zero block must follow.
            if (extended || !read_exact(h, block_size) || !all_zero(h))
                return fail(extended ? "bad tar header" : "tar stream cut short");
            return false;
        }
        if (!header_checksum_ok(h))
            return fail("bad tar header checksum");
        if (memcmp(h + magic_offset, "ustar\0" "00", 8) != 0)
            return fail("bad tar header");
        uint64_t size;
        if (!octal_field(h + size_offset, size_width, 0xFFFFFFFFu, &size))
            return fail("bad tar header");
        if (h[type_offset] != 'x')
            break;
        // An extended header for the next entry; a second one in a row is
        // nothing a writer makes.
        if (extended)
            return fail("bad tar header");
        extended = true;
        if (!read_extended((uint32_t)size))
            return false;
    }

    uint64_t size, mode, mtime;
    if (!octal_field(h + size_offset, size_width, 0xFFFFFFFFu, &size) ||
        !octal_field(h + mode_offset, mode_width, 07777777, &mode) ||
        !octal_field(h + mtime_offset, mtime_width, 077777777777u, &mtime))
        return fail("bad tar header");
    if (pax.size)
        size = pax.size_value;
    if (!fits((uint32_t)size))
        return fail("tar stream cut short");
    entry.size = (uint32_t)size;
    entry.mode = (uint16_t)(mode & 07777);
    if (!pax.mtime)
        entry.mtime = (int64_t)mtime;
    if (!pax.path) {
        size_t n = 0;
        if (h[prefix_offset]) {
            n = copy_field(entry.path, h + prefix_offset, prefix_width);
            entry.path[n++] = '/';
        }
        copy_field(entry.path + n, h + name_offset, name_width);
    }
    if (!pax.link)
        copy_field(entry.link, h + linkname_offset, linkname_width);

    char type = (char)h[type_offset];
    bool known = true;
    switch (type) {
    case '0':
    case 0:
        entry.type = tree_file;
        known = !pax.sparse;
        break;
    case '5':
        entry.type = tree_folder;
        break;
    case '2':
        entry.type = tree_symlink;
        break;
    case '1':
        entry.type = tree_hard_link;
        break;
    default:
        known = false;
    }
    // A folder's name ends in '/'; one such ending is dropped.
    size_t n = strlen(entry.path);
    if (known && entry.type == tree_folder && n > 1 && entry.path[n - 1] == '/')
        entry.path[n - 1] = 0;
    make_shown();
    if (!known) {
        if (!quiet)
            member_notice(notice_stream(), "WARNING: Unsupported entry \"%s\" (type %c) ... Skipping\n", entry.shown,
                 type > 32 && type < 127 ? type : '?');
        if (!quiet)
            tree_count_warning(warning_unknown_method);
    } else if (pax.too_long || !tree_path_is_safe(entry.path) ||
               (entry.type == tree_symlink && !tree_link_target_is_safe(entry.path, entry.link)) ||
               (entry.type == tree_hard_link && !tree_path_is_safe(entry.link))) {
        refuse_unsafe(entry.shown);
        known = false;
    }
    if (entry.type != tree_file || !known) {
        if (!skip(entry.size + padding(entry.size)))
            return fail("tar stream cut short");
        if (known && v->entry)
            v->entry(context, &entry);
        return true;
    }
    if (v->entry && v->entry(context, &entry))
        return stream_content(v, context);
    return skip(entry.size + padding(entry.size)) || fail("tar stream cut short");
}

int16_t tree_walk(pl_handle tar, uint32_t length, const char *member_shown, const tree_visitor *visitor,
                  void *context)
{
    in.handle = tar;
    in.left = length;
    in.consumed = 0;
    in.at = in.len = 0;
    broken = nullptr;
    quiet = visitor->quiet;
    // Every skip is one seek within a signed 32-bit position.
    if (length > 0x7FFFFFFFu || pl_seek(tar, 0, PL_SEEK_SET) != 0) {
        broken = "tar stream cut short";
    } else {
        while (walk_one(visitor, context)) {
        }
    }
    if (!broken)
        return 0;
    if (quiet)
        return -1;
    member_notice(error_stream, "ERROR: File %s corrupted, %s\n", member_shown, broken);
    tree_count_error(error_corrupted);
    return -1;
}

#else  // PL_NO_FOLDER_TREES

int16_t tree_walk(pl_handle, uint32_t, const char *, const tree_visitor *, void *) { return -1; }
bool tree_path_is_safe(const char *) { return false; }
bool tree_link_target_is_safe(const char *, const char *) { return false; }
void tree_count_error(int16_t) {}
void tree_report_bad_hash(const tree_entry *) {}
void tree_count_warning(int16_t) {}

#endif
