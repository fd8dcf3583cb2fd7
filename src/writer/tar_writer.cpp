// tar_writer.cpp - a file tree as a deterministic pax tar stream: the walk, the headers, the two reads of each file
//
// The headers are written here, not by a library: libarchive's pax writer
// (3.6) turns each name from the current locale to UTF-8 for its path
// records and, where that fails (any name that is not UTF-8, and any
// non-ASCII name in the C locale), adds hdrcharset=BINARY, which GNU tar
// warns about on every such entry; with the option hdrcharset=BINARY it
// writes that record on every entry. The bytes would then depend on the
// locale. The format is small: a 512-byte ustar header per entry, preceded
// by a pax extended header ('x') where a record is needed, the data padded
// to 512 bytes, two zero blocks at the end.
//
// Records are written where they are needed, in this order: path (a name
// longer than the 100 bytes of the ustar field), linkpath (likewise),
// size (8 GiB or more), mtime (a fraction of a second, or a time the
// 11 octal digits cannot hold), SCHILY.xattr.user.vrk.sha256 (every
// regular file). Names are stored as their bytes, whatever they are: a
// short name in the ustar field, a long one in a path record (GNU tar
// writes names that are not UTF-8 the same way, and reads them back).
// Since the digest has a fixed length, every header's size is known at
// planning time, and so is the archive's.
#include "tar_writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "content_hash.h"
#include "sha256.h"

namespace {

constexpr size_t block = 512;                  // the tar record unit
constexpr size_t name_field = 100;             // ustar name and linkname
constexpr uint64_t octal11_max = 077777777777; // what 11 octal digits hold (size, mtime)
constexpr size_t io_block = 64 * 1024;         // file reads and output writes
constexpr const char *digest_keyword = "SCHILY.xattr.user.vrk.sha256";
constexpr size_t digest_hex = 2 * sha256_digest_size;

uint64_t padded(uint64_t n) { return (n + block - 1) / block * block; }

std::string system_reason(int e) { return strerror(e); }

// ---------------------------------------------------------------- headers
// A field of width bytes: width - 1 octal digits and a NUL.
void put_octal(uint8_t *field, size_t width, uint64_t v)
{
    field[width - 1] = 0;
    for (size_t i = width - 1; i-- > 0;) {
        field[i] = (uint8_t)('0' + (v & 7));
        v >>= 3;
    }
}

void put_text(uint8_t *field, size_t width, const std::string &s)
{
    memcpy(field, s.data(), std::min(width, s.size()));
}

// One pax record, "LEN KEY=VALUE\n", LEN counting the whole record with
// its own digits.
std::string pax_record(const std::string &key, const std::string &value)
{
    const size_t rest = key.size() + value.size() + 3;   // ' ', '=', '\n'
    size_t n = rest + 1;
    while (std::to_string(n).size() + rest != n)
        n = std::to_string(n).size() + rest;
    return std::to_string(n) + " " + key + "=" + value + "\n";
}

// A time as pax writes it: seconds, and the fraction without trailing
// zeros (times before 1970 come without one).
std::string pax_time(int64_t sec, uint32_t nsec)
{
    std::string s = std::to_string(sec);
    if (nsec > 0) {
        char fraction[16];
        snprintf(fraction, sizeof fraction, ".%09u", nsec);
        std::string f = fraction;
        while (f.back() == '0')
            f.pop_back();
        s += f;
    }
    return s;
}

// The ustar header block: name and linkname (cut to their fields when a
// record carries them whole), every other field as the format wants it.
void ustar_header(uint8_t *h, const std::string &name, char type, uint32_t mode, uint64_t size, uint64_t mtime,
                  const std::string &link)
{
    memset(h, 0, block);
    put_text(h + 0, name_field, name);
    put_octal(h + 100, 8, mode);
    put_octal(h + 108, 8, 0);   // uid
    put_octal(h + 116, 8, 0);   // gid
    put_octal(h + 124, 12, size);
    put_octal(h + 136, 12, mtime);
    h[156] = (uint8_t)type;
    put_text(h + 157, name_field, link);
    memcpy(h + 257, "ustar", 6);   // magic, with its NUL
    memcpy(h + 263, "00", 2);      // version
    // uname (265) and gname (297) stay empty.
    put_octal(h + 329, 8, 0);   // devmajor
    put_octal(h + 337, 8, 0);   // devminor
    // The checksum: the sum of the header's bytes with its own field as
    // spaces, written as six digits, a NUL and a space.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < block; i++)
        sum += h[i];
    put_octal(h + 148, 7, sum);
    h[155] = ' ';
}

std::string last_part(const std::string &name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Everything that comes before an entry's data: the pax header and its
// records where needed, then the ustar header. digest is the content's
// SHA-256 in hex (any 64 bytes when only the length matters).
std::string entry_headers(const planned_entry &e, const std::string &digest)
{
    std::string name = e.name;
    char type = '0';
    uint64_t size = 0;
    switch (e.type) {
    case planned_type::file: type = '0'; size = e.size; break;
    case planned_type::folder: type = '5'; name += '/'; break;
    case planned_type::symlink: type = '2'; break;
    case planned_type::hardlink: type = '1'; break;
    }
    std::string records;
    if (name.size() > name_field)
        records += pax_record("path", name);
    if (e.link.size() > name_field)
        records += pax_record("linkpath", e.link);
    if (size > octal11_max)
        records += pax_record("size", std::to_string(size));
    const bool mtime_fits = e.mtime >= 0 && (uint64_t)e.mtime <= octal11_max;
    if (e.mtime_nsec != 0 || !mtime_fits)
        records += pax_record("mtime", pax_time(e.mtime, e.mtime_nsec));
    if (e.type == planned_type::file)
        records += pax_record(digest_keyword, digest);

    const uint64_t field_mtime = mtime_fits ? (uint64_t)e.mtime : 0;
    std::string out;
    uint8_t h[block];
    if (!records.empty()) {
        ustar_header(h, "PaxHeaders/" + last_part(e.name), 'x', 0644, records.size(), field_mtime, "");
        out.append((const char *)h, block);
        out += records;
        out.append(padded(records.size()) - records.size(), '\0');
    }
    ustar_header(h, name, type, e.mode, size > octal11_max ? 0 : size, field_mtime, e.link);
    out.append((const char *)h, block);
    return out;
}

std::string hex_digest(const uint8_t d[sha256_digest_size])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < sha256_digest_size; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// ---------------------------------------------------------------- the walk
// The input as it is stored: "." parts and empty parts dropped; false when
// it is absolute or has a ".." part.
bool normalise_input(const std::string &input, std::string *name, std::string *reason)
{
    if (input.empty()) {
        *reason = "an empty path cannot be stored in a tree";
        return false;
    }
    if (input[0] == '/') {
        *reason = "an absolute path cannot be stored in a tree";
        return false;
    }
    name->clear();
    size_t at = 0;
    while (at <= input.size()) {
        size_t end = input.find('/', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string part = input.substr(at, end - at);
        if (part == "..") {
            *reason = "a path with \"..\" in it cannot be stored in a tree";
            return false;
        }
        if (!part.empty() && part != ".") {
            if (!name->empty())
                *name += '/';
            *name += part;
        }
        at = end + 1;
    }
    return true;
}

// Whether an extractor takes s as a name or a link target: not too long,
// no byte below 32; the reason when not.
bool text_fits(const std::string &s, const char *what, std::string *reason)
{
    if (s.size() > tree_name_max) {
        *reason = std::string(what) + " is longer than " + std::to_string(tree_name_max) + " bytes";
        return false;
    }
    if (std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 32; })) {
        *reason = std::string(what) + " has a control character in it";
        return false;
    }
    return true;
}

// Whether a link at name pointing to target stays inside the archive's
// root, with the reason when not. ".." may only lead the target: after a
// name it would climb from wherever that name leads, which another link
// can move.
bool link_stays_inside(const std::string &name, const std::string &target, std::string *reason)
{
    if (target.empty()) {
        *reason = "the symbolic link has an empty target";
        return false;
    }
    if (target[0] == '/') {
        *reason = "the symbolic link points to an absolute path";
        return false;
    }
    size_t depth = (size_t)std::count(name.begin(), name.end(), '/');   // folders above the link
    bool named = false;
    size_t at = 0;
    while (at <= target.size()) {
        size_t end = target.find('/', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(at, end - at);
        if (part == "..") {
            if (named) {
                *reason = "the symbolic link's target has \"..\" after a name";
                return false;
            }
            if (depth == 0) {
                *reason = "the symbolic link points outside the tree";
                return false;
            }
            depth--;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        at = end + 1;
    }
    return true;
}

struct walker {
    const tree_options &options;
    tree_plan &plan;

    std::string source_of(const std::string &name) const
    {
        if (options.base_folder.empty())
            return name.empty() ? "." : name;
        return name.empty() ? options.base_folder : options.base_folder + "/" + name;
    }

    void problem(const std::string &name, const std::string &reason, bool skippable)
    {
        const bool left_out = skippable && options.skip_others;
        plan.problems.push_back({name.empty() ? "." : name, reason, left_out});
        if (!left_out)
            plan.ok = false;
    }

    void walk(const std::string &name)
    {
        const std::string source = source_of(name);
        std::string unfit;
        if (!text_fits(name, "the name", &unfit)) {
            problem(name, unfit, true);
            return;
        }
        struct stat st;
        if (lstat(source.c_str(), &st) != 0) {
            problem(name, system_reason(errno), false);
            return;
        }
        planned_entry e;
        e.name = name;
        e.source = source;
        e.mode = st.st_mode & 0777;
        e.mtime = st.st_mtim.tv_sec;
        e.mtime_nsec = (uint32_t)st.st_mtim.tv_nsec;
        // Before 1970 only whole seconds (rounded down): readers disagree
        // on what a negative pax time with a fraction means (GNU tar
        // takes -1.5 as 1.5 s before 1970, libarchive 3.6 as -1 s).
        if (e.mtime < 0)
            e.mtime_nsec = 0;
        if (options.clamp_mtime && e.mtime >= options.mtime_clamp) {
            e.mtime = options.mtime_clamp;
            e.mtime_nsec = 0;
        }
        if (S_ISREG(st.st_mode)) {
            const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
            if (std::find(options.excluded_files.begin(), options.excluded_files.end(), id) !=
                options.excluded_files.end()) {
                plan.problems.push_back({name, "is the archive being written; left out", true});
                return;
            }
            e.type = planned_type::file;
            e.size = (uint64_t)st.st_size;
            e.device = st.st_dev;
            e.inode = st.st_ino;
            e.several_names = st.st_nlink > 1;
        } else if (S_ISDIR(st.st_mode)) {
            e.type = planned_type::folder;
        } else if (S_ISLNK(st.st_mode)) {
            e.type = planned_type::symlink;
            std::string target((size_t)std::max<off_t>(st.st_size, 0) + 1, '\0');
            for (;;) {
                const ssize_t k = readlink(source.c_str(), target.data(), target.size());
                if (k < 0) {
                    problem(name, system_reason(errno), false);
                    return;
                }
                if ((size_t)k < target.size()) {
                    target.resize((size_t)k);
                    break;
                }
                target.resize(target.size() * 2);
            }
            std::string reason;
            if (!text_fits(target, "the symbolic link's target", &reason) ||
                !link_stays_inside(name, target, &reason)) {
                problem(name, reason, true);
                return;
            }
            e.link = target;
        } else {
            const char *what = S_ISFIFO(st.st_mode)  ? "a FIFO"
                               : S_ISSOCK(st.st_mode) ? "a socket"
                               : S_ISCHR(st.st_mode)  ? "a character device"
                               : S_ISBLK(st.st_mode)  ? "a block device"
                                                      : "a special file";
            problem(name, std::string(what) + " cannot be stored in a tree", true);
            return;
        }
        if (!name.empty())
            plan.entries.push_back(e);
        if (e.type != planned_type::folder)
            return;

        DIR *d = opendir(source.c_str());
        if (!d) {
            problem(name, system_reason(errno), false);
            return;
        }
        std::vector<std::string> children;
        errno = 0;
        while (struct dirent *de = readdir(d)) {
            if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                children.push_back(de->d_name);
            errno = 0;
        }
        const int read_error = errno;
        closedir(d);
        if (read_error != 0) {
            problem(name, system_reason(read_error), false);
            return;
        }
        std::sort(children.begin(), children.end());
        for (const std::string &c : children)
            walk(name.empty() ? c : name + "/" + c);
    }
};

// ---------------------------------------------------------------- the output
class tar_output {
public:
    explicit tar_output(int fd) : fd_(fd) { buffer_.reserve(io_block); }

    bool put(const void *p, size_t n)
    {
        const uint8_t *from = (const uint8_t *)p;
        while (n > 0) {
            const size_t k = std::min(n, io_block - buffer_.size());
            buffer_.insert(buffer_.end(), from, from + k);
            from += k;
            n -= k;
            if (buffer_.size() == io_block && !flush())
                return false;
        }
        return true;
    }
    bool put(const std::string &s) { return put(s.data(), s.size()); }
    bool zeros(size_t n)
    {
        static const uint8_t zero[block] = {};
        while (n > 0) {
            const size_t k = std::min(n, block);
            if (!put(zero, k))
                return false;
            n -= k;
        }
        return true;
    }

    bool flush()
    {
        size_t at = 0;
        while (at < buffer_.size()) {
            const ssize_t k = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                error_ = k < 0 ? errno : ENOSPC;
                return false;
            }
            at += (size_t)k;
        }
        written_ += buffer_.size();
        buffer_.clear();
        return true;
    }

    int error() const { return error_; }
    uint64_t written() const { return written_; }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
    int error_ = 0;
};

// Reads exactly n bytes (fewer only at the end of the file); -1 on an error.
ssize_t read_fully(int fd, uint8_t *to, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::read(fd, to + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += (size_t)k;
    }
    return (ssize_t)got;
}

// How one file's bytes went: failure "" when they were all there, as
// planned. The first pass computes the SHA-256 for the header; both
// passes compute the (much cheaper) content fingerprint, which tells
// whether the second saw the bytes the digest is of.
struct file_pass {
    std::string failure;
    uint8_t digest[sha256_digest_size] = {};
    content_hash::value fingerprint{};
};

// One pass over the file's planned size: each block fingerprinted, and
// hashed for the digest (first pass) or written to out (second pass); the
// file must end there.
file_pass read_pass(int fd, const planned_entry &e, std::vector<uint8_t> &buffer, tar_output *out)
{
    file_pass r;
    const char *changed = "changed while it was being read; nothing written";
    sha256_state s;
    sha256_init(&s);
    content_hash fingerprint;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        r.failure = system_reason(errno);
        return r;
    }
    uint64_t left = e.size;
    while (left > 0) {
        const size_t want = (size_t)std::min<uint64_t>(left, buffer.size());
        const ssize_t k = read_fully(fd, buffer.data(), want);
        if (k < 0) {
            r.failure = system_reason(errno);
            return r;
        }
        if ((size_t)k < want) {
            r.failure = changed;
            return r;
        }
        fingerprint.update(buffer.data(), want);
        if (!out)
            sha256_update(&s, buffer.data(), want);
        else if (!out->put(buffer.data(), want))
            return r;   // the caller sees the output's error
        left -= want;
    }
    uint8_t extra;
    const ssize_t k = read_fully(fd, &extra, 1);
    if (k != 0) {
        r.failure = k < 0 ? system_reason(errno) : changed;
        return r;
    }
    if (!out)
        sha256_final(&s, r.digest);
    r.fingerprint = fingerprint.result();
    return r;
}

}  // namespace

tree_plan plan_tree(const std::vector<std::string> &inputs, const tree_options &options)
{
    tree_plan plan;
    plan.ok = true;
    walker w{options, plan};
    for (const std::string &input : inputs) {
        std::string name, reason;
        if (!normalise_input(input, &name, &reason)) {
            plan.problems.push_back({input, reason, false});
            plan.ok = false;
            continue;
        }
        w.walk(name);
    }

    // Byte-wise order of names (std::string compares bytes as unsigned):
    // a folder's name is a prefix of its contents' names, so it comes
    // first. Inputs that overlap give the same entry twice.
    std::stable_sort(plan.entries.begin(), plan.entries.end(),
                     [](const planned_entry &a, const planned_entry &b) { return a.name < b.name; });
    plan.entries.erase(std::unique(plan.entries.begin(), plan.entries.end(),
                                   [](const planned_entry &a, const planned_entry &b) { return a.name == b.name; }),
                       plan.entries.end());

    // The first name of each file with several becomes its entry; the
    // others link to it.
    std::map<std::pair<uint64_t, uint64_t>, std::string> first_names;
    for (planned_entry &e : plan.entries) {
        if (e.type != planned_type::file || !e.several_names)
            continue;
        auto [it, fresh] = first_names.try_emplace({e.device, e.inode}, e.name);
        if (!fresh) {
            e.type = planned_type::hardlink;
            e.link = it->second;
            e.size = 0;
        }
    }

    const std::string any_digest(digest_hex, '0');
    plan.archive_size = 2 * block;
    for (const planned_entry &e : plan.entries)
        plan.archive_size += entry_headers(e, any_digest).size() + padded(e.size);
    return plan;
}

tar_write_result write_tree_tar(const tree_plan &plan, int fd)
{
    tar_write_result r;
    tar_output out(fd);
    std::vector<uint8_t> buffer(io_block);
    auto output_failed = [&] {
        r.problems.push_back({"", "cannot write: " + system_reason(out.error()), false});
        r.size = out.written();
        return r;
    };
    auto file_failed = [&](const planned_entry &e, const std::string &reason) {
        r.problems.push_back({e.name, reason, false});
        r.size = out.written();
        return r;
    };

    for (const planned_entry &e : plan.entries) {
        if (e.type != planned_type::file) {
            if (!out.put(entry_headers(e, "")))
                return output_failed();
            continue;
        }
        const int in = open(e.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return file_failed(e, system_reason(errno));
        struct stat st;
        if (fstat(in, &st) != 0) {
            const int err = errno;
            close(in);
            return file_failed(e, system_reason(err));
        }
        const bool same_file = S_ISREG(st.st_mode) && (uint64_t)st.st_size == e.size && st.st_dev == e.device &&
                               st.st_ino == e.inode;
        if (!same_file) {
            close(in);
            return file_failed(e, "changed while it was being read; nothing written");
        }
        // First the digest, for the header; then the bytes, fingerprinted
        // again, to see that they are the ones the digest is of.
        const file_pass first = read_pass(in, e, buffer, nullptr);
        if (!first.failure.empty()) {
            close(in);
            return file_failed(e, first.failure);
        }
        if (!out.put(entry_headers(e, hex_digest(first.digest)))) {
            close(in);
            return output_failed();
        }
        const file_pass second = read_pass(in, e, buffer, &out);
        close(in);
        if (out.error() != 0)
            return output_failed();
        if (!second.failure.empty())
            return file_failed(e, second.failure);
        if (first.fingerprint != second.fingerprint)
            return file_failed(e, "changed while it was being read; nothing written");
        if (!out.zeros(padded(e.size) - e.size))
            return output_failed();
    }
    if (!out.zeros(2 * block) || !out.flush())
        return output_failed();
    r.ok = true;
    r.size = out.written();
    return r;
}

bool source_date_epoch(tree_options &options, tree_problem *problem)
{
    const char *v = getenv("SOURCE_DATE_EPOCH");
    if (!v || !*v)
        return true;
    errno = 0;
    char *end = nullptr;
    const long long t = strtoll(v, &end, 10);
    if (errno != 0 || *end != 0 || !(*v >= '0' && *v <= '9')) {
        *problem = {"SOURCE_DATE_EPOCH", std::string("not a number of seconds: ") + v, false};
        return false;
    }
    options.clamp_mtime = true;
    options.mtime_clamp = t;
    return true;
}
