// tree_unpack.cpp - a tree member unpacked: folders made, files verified and renamed in, links last
//
// Four walks over the stream, each one seeking past what it does not need:
//   1. folders made, files written and renamed in, hard links made
//      (a hard link's file comes earlier in the stream than the link)
//   2. symbolic links, after every file, so that none exists while files
//      are written (none would be followed anyway)
//   3. the folders' own modes and times, after their contents, so that a
//      read-only folder of the tree does not stop its own unpacking and no
//      later write moves a folder's time; those whose mode keeps the owner
//      out come in walk 4, so that walk 3 can still reach what is below them
// Every path is followed one component at a time from the root's handle,
// each folder opened without following a link; nothing is ever written
// through a link, one on disk or one the tree made.
#include "tree_unpack.h"

#include <string.h>

#include "base.h"
#include "extract.h"
#include "sink.h"
#include "tree_reader.h"

// The MS-DOS extractor never unpacks a tree (platform_config.h).
#ifndef PL_NO_FOLDER_TREES

// The longest component a folder entry can have (Linux's NAME_MAX).
static constexpr uint16_t component_max = 255;
// A temporary name: "$T", six unique characters, ".VRK".
static constexpr uint16_t temp_name_size = 13;
// Replaced files waiting for the one sync of their batch. A sync costs a
// wait for the disk whatever it carries, so the batch is long: 300 small
// files replaced took 3.6 times an extraction into an empty folder with
// batches of 32 and a sync for every change of folder in them.
static constexpr uint16_t batch_max = 128;

struct pending_file {
    pl_folder folder;                // a handle of its own on the file's folder
    char temp[temp_name_size];
    char name[component_max + 1];
};

static struct {
    pl_folder root;
    uint16_t pass;
    bool replaced_any;  // a rename replaced a file: the root's file system is synced at the end
    // The folder of the last entry: path relative to the root ("" for the
    // root itself) and an open handle on it, or -1.
    pl_folder cached;
    char cached_path[tree_path_max + 1];
    // The file being written: its entry, handle (-1 while none is made),
    // folder and temporary name.
    const tree_entry *entry;
    pl_handle out;
    pl_folder out_folder;
    char out_temp[temp_name_size];
    char out_name[component_max + 1];
    bool out_exists;    // a file (or link) of its name was there
    bool out_failed;    // no temporary file could be made: nothing takes the name
    // The file at the name, while it could still turn out to be the very
    // file being written (pl_open_same_at) and its bytes so far matched;
    // -1 when not.
    pl_handle same;
    uint16_t held_length;
    // Registered for clean-up: the file being written, and the batch's
    // files not yet renamed, pending[pending_first..pending_count). Changed
    // only with the break held (which also orders the writes before any
    // signal handler can read them).
    bool out_registered;
    uint16_t pending_first, pending_count;
    pending_file pending[batch_max];
} u;

// The content of a file that may turn out to be on the disk already (at
// most what one write takes).
static uint8_t held[60 * 1024];

// Paths of files the tree gave a name, as bits of a hash filter: a hard
// link is made only to a file the same tree made (a miss is certain, a hit
// nearly so), never to a file that happened to be on the disk.
static uint8_t made_filter[1u << 16];

static uint32_t path_hash(const char *path, uint32_t seed)
{
    uint32_t h = 2166136261u ^ seed;
    for (const char *c = path; *c; c++)
        h = (h ^ (uint8_t)*c) * 16777619u;
    return h;
}

static void filter_bit(const char *path, uint32_t seed, bool set, bool *all)
{
    uint32_t bit = path_hash(path, seed) % (8 * sizeof made_filter);
    uint8_t mask = (uint8_t)(1u << (bit & 7));
    if (set)
        made_filter[bit >> 3] |= mask;
    else if (!(made_filter[bit >> 3] & mask))
        *all = false;
}

static void filter_add(const char *path)
{
    filter_bit(path, 0, true, nullptr);
    filter_bit(path, 0x9e3779b9u, true, nullptr);
}

static bool filter_has(const char *path)
{
    bool all = true;
    filter_bit(path, 0, false, &all);
    filter_bit(path, 0x9e3779b9u, false, &all);
    return all;
}

// Runs from cleanup_exit (the break handler, the disk-full end).
static void delete_temporaries(void)
{
    if (u.out_registered)
        pl_delete_at(u.out_folder, u.out_temp);
    for (uint16_t i = u.pending_first; i < u.pending_count; i++)
        pl_delete_at(u.pending[i].folder, u.pending[i].temp);
}

static void refuse(const char *format, const char *shown)
{
    member_notice(notice_stream(), format, shown);
    tree_count_error(error_create_failed);
}

// ---------------------------------------------------------------- folders

// The handle on the folder that holds path's last component, which *leaf
// then points at (inside path). Folders missing on the way are made when
// make is set. Null-terminated copies of the components go through
// component[]. -1 after the refusal was reported (quiet when report is
// clear: a later walk, whose entry's refusal was reported in walk 1).
static pl_folder parent_folder(const char *path, const char *shown, bool make, bool report, const char **leaf)
{
    const char *slash = nullptr;
    for (const char *c = path; *c; c++)
        if (*c == '/')
            slash = c;
    *leaf = slash ? slash + 1 : path;
    size_t parent_length = slash ? (size_t)(slash - path) : 0;
    if (strlen(*leaf) > component_max) {
        if (report)
            refuse("ERROR: Can't create %s ... Skipping\n", shown);
        return -1;
    }
    if (u.cached >= 0 && strlen(u.cached_path) == parent_length && memcmp(u.cached_path, path, parent_length) == 0)
        return u.cached;
    if (u.cached >= 0)
        pl_folder_close(u.cached);
    u.cached = -1;
    pl_folder f = pl_folder_dup(u.root);
    const char *c = path;
    char component[component_max + 1];
    while (f >= 0 && c < path + parent_length) {
        const char *end = c;
        while (*end != '/')
            end++;
        size_t n = (size_t)(end - c);
        if (n > component_max) {
            pl_folder_close(f);
            if (report)
                refuse("ERROR: Can't create %s ... Skipping\n", shown);
            return -1;
        }
        memcpy(component, c, n);
        component[n] = 0;
        pl_folder next = pl_folder_open_at(f, component);
        if (next < 0) {
            pl_kind kind = pl_kind_at(f, component);
            if (kind == pl_kind_none && make && pl_folder_make_at(f, component) == 0)
                next = pl_folder_open_at(f, component);
            if (next < 0 && report) {
                // A link on the way would lead out of the folder: the path is unsafe here.
                if (kind == pl_kind_link)
                    refuse("ERROR: Unsafe file name \"%s\" ... Skipping\n", shown);
                else
                    refuse("ERROR: Can't create %s ... Skipping\n", shown);
            }
        }
        pl_folder_close(f);
        f = next;
        c = end + 1;
    }
    if (f < 0) {
        if (c == path && report)  // no handle to start from
            refuse("ERROR: Can't create %s ... Skipping\n", shown);
        return -1;
    }
    u.cached = f;
    memcpy(u.cached_path, path, parent_length);
    u.cached_path[parent_length] = 0;
    return f;
}

static void make_folder(const tree_entry *e)
{
    const char *leaf;
    pl_folder parent = parent_folder(e->path, e->shown, true, true, &leaf);
    if (parent < 0)
        return;
    pl_kind kind = pl_kind_at(parent, leaf);
    if (kind == pl_kind_folder)
        return;
    if (kind == pl_kind_link)
        refuse("ERROR: Unsafe file name \"%s\" ... Skipping\n", e->shown);
    else if (kind != pl_kind_none || pl_folder_make_at(parent, leaf) != 0)
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
}

// A folder's own mode and time (walks 3 and 4).
static void finish_folder(const tree_entry *e)
{
    bool owner_may_search = (e->mode & 0100) != 0;
    if (owner_may_search != (u.pass == 3))
        return;
    const char *leaf;
    pl_folder parent = parent_folder(e->path, e->shown, false, false, &leaf);
    if (parent < 0)
        return;
    pl_folder f = pl_folder_open_at(parent, leaf);
    if (f < 0)
        return;
    pl_set_mode(f, e->mode);
    pl_set_times(f, e->mtime, e->mtime_nsec);
    pl_folder_close(f);
}

// ---------------------------------------------------------------- files

// Creates a new file of a unique temporary name inside folder, its name in
// temp; -1 when none can be made.
static pl_handle create_temporary(pl_folder folder, char temp[temp_name_size])
{
    for (int tries = 0; tries < 16; tries++) {
        temp[0] = 0;
        make_temp_name(temp, 'T');
        pl_handle h = pl_create_new_at(folder, temp);
        if (h >= 0 || pl_kind_at(folder, temp) == pl_kind_none)
            return h;
    }
    return -1;
}

// The renames of the batch, after one sync of each folder's file system.
static void flush_batch(void)
{
    if (u.pending_count == 0)
        return;
    // One sync for each file system the batch's folders are on (one,
    // unless a folder of the tree is a mount point).
    for (uint16_t i = 0; i < u.pending_count; i++) {
        bool synced = false;
        for (uint16_t k = 0; k < i && !synced; k++)
            synced = pl_folders_share_fs(u.pending[k].folder, u.pending[i].folder);
        if (!synced && pl_sync_folder_fs(u.pending[i].folder) != 0)
            output_failed(u.pending[i].folder);
    }
    // Each rename and its removal from the record happen together: an
    // interrupt finds every temporary file either recorded or renamed. In
    // the stream's order, so that of a path given twice the later wins.
    // The break is held across the whole run of renames (a few ms), not
    // around each: two system calls less a file.
    pl_hold_break();
    while (u.pending_first < u.pending_count) {
        pending_file *p = &u.pending[u.pending_first];
        bool renamed = pl_rename_at(p->folder, p->temp, p->folder, p->name) == 0;
        if (!renamed)
            pl_delete_at(p->folder, p->temp);
        u.pending_first++;
        if (!renamed) {
            member_notice(error_stream, "ERROR: Can't give the extracted file the name %s ... Skipping\n", p->name);
            tree_count_error(error_create_failed);
        } else {
            u.replaced_any = true;
        }
        pl_folder_close(p->folder);
    }
    u.pending_first = u.pending_count = 0;
    pl_release_break();
}

// The temporary file of the entry begun, made now; false (reported, and
// the rest of the content goes nowhere) when none can be made.
static bool make_out(const tree_entry *e)
{
    pl_hold_break();
    u.out = create_temporary(u.out_folder, u.out_temp);
    u.out_registered = u.out >= 0;
    pl_release_break();
    if (u.out < 0) {
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
        u.out_failed = true;
    }
    return u.out >= 0;
}

static bool begin_file(const tree_entry *e)
{
    const char *leaf;
    pl_folder parent = parent_folder(e->path, e->shown, true, true, &leaf);
    if (parent < 0)
        return false;
    pl_kind kind = pl_kind_at(parent, leaf);
    if (kind != pl_kind_none && kind != pl_kind_file && kind != pl_kind_link) {
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
        return false;
    }
    u.out_exists = kind != pl_kind_none;
    u.out_failed = false;
    u.out_folder = parent;
    u.out = -1;
    u.entry = e;
    u.held_length = 0;
    strcpy(u.out_name, leaf);
    // A file the tree gave a name already may wait in the batch to replace
    // the one on the disk: only the disk's own file can be the same. While
    // it is, no temporary file is made (see on_content).
    u.same = kind == pl_kind_file && !filter_has(e->path)
                 ? pl_open_same_at(parent, leaf, e->size, e->mode, e->mtime, e->mtime_nsec)
                 : -1;
    return u.same >= 0 || make_out(e);
}

static void drop_same(void)
{
    if (u.same >= 0)
        pl_close(u.same);
    u.same = -1;
}

// The existing file's next bytes against the stream's; the first
// difference ends the comparison (a changed file costs one read or two).
static void compare_same(const uint8_t *data, uint16_t length)
{
    uint8_t block[4096];
    while (u.same >= 0 && length > 0) {
        uint16_t n = length < sizeof block ? length : (uint16_t)sizeof block;
        if (pl_read(u.same, block, n) != (int32_t)n || memcmp(block, data, n) != 0)
            drop_same();
        data += n;
        length = (uint16_t)(length - n);
    }
}

static void write_content(const uint8_t *data, uint16_t length)
{
    if (pl_write(u.out, data, length) != (int32_t)length)
        output_failed(u.out);
}

// The temporary file, made late, gets the stream's bytes held so far: its
// own bytes, never the old file's.
static void release_held(void)
{
    if (u.out >= 0 || u.out_failed || !make_out(u.entry))
        return;
    write_content(held, u.held_length);
    u.held_length = 0;
}

static void end_file(const tree_entry *e, bool hash_ok)
{
    // The file on the disk already is this one, to its last byte, mode and
    // time: it stays as it is, and the temporary file, if one was needed
    // (a file larger than the bytes held), goes. No rename, no sync, no old
    // file freed: running an installation again over its own result
    // costs less than the first run.
    uint8_t past_end;
    bool same = u.same >= 0 && hash_ok && pl_read(u.same, &past_end, 1) == 0;
    drop_same();
    if (same) {
        pl_hold_break();
        if (u.out >= 0) {
            pl_close(u.out);
            pl_delete_at(u.out_folder, u.out_temp);
        }
        u.out_registered = false;
        pl_release_break();
        filter_add(e->path);
        return;
    }
    release_held();
    if (u.out_failed)
        return;
    bool keep = true;
    if (!hash_ok) {
        tree_report_bad_hash(e);
        if (u.out_exists && !overwrite_with_corrupted())
            keep = false;
    }
    if (keep) {
        pl_set_mode(u.out, e->mode);
        pl_set_times(u.out, e->mtime, e->mtime_nsec);
    }
    // A file that replaces another waits for its batch's sync; a new one
    // takes its name at once, unsynced, as a flat member does.
    if (keep && u.out_exists) {
#ifdef PL_SYNCS_EACH_FILE
        // No sync of the batch's file system here: the file itself is put
        // on the disk before its rename.
        if (pl_commit(u.out) != 0)
            output_failed(u.out);
#endif
        if (u.pending_count == batch_max)
            flush_batch();
        pl_folder own = pl_folder_dup(u.out_folder);
        if (own >= 0) {
            pl_hold_break();
            pl_close(u.out);
            pending_file *p = &u.pending[u.pending_count];
            p->folder = own;
            memcpy(p->temp, u.out_temp, temp_name_size);
            strcpy(p->name, u.out_name);
            u.pending_count++;
            u.out_registered = false;
            pl_release_break();
            filter_add(e->path);
            return;
        }
        // Without a handle to wait with, the file is synced on its own.
        if (pl_commit(u.out) != 0)
            output_failed(u.out);
    }
    pl_hold_break();
    pl_close(u.out);
    bool renamed = keep && pl_rename_at(u.out_folder, u.out_temp, u.out_folder, u.out_name) == 0;
    if (!renamed)
        pl_delete_at(u.out_folder, u.out_temp);
    u.out_registered = false;
    pl_release_break();
    if (keep && !renamed) {
        member_notice(error_stream, "ERROR: Can't give the extracted file the name %s ... Skipping\n", e->shown);
        tree_count_error(error_create_failed);
    }
    if (renamed) {
        u.replaced_any |= u.out_exists;
        filter_add(e->path);
    }
}

// Gives the link made at temp inside folder the name leaf (replacing a file
// or link there); the break is held by the caller from the link's making.
static bool link_into_place(pl_folder folder, const char *temp, const char *leaf, bool exists)
{
    if (!exists)
        return true;
    if (pl_rename_at(folder, temp, folder, leaf) == 0) {
        // A rename between two names of one file (a hard link given again)
        // changes nothing and leaves the temporary name behind.
        if (pl_kind_at(folder, temp) != pl_kind_none)
            pl_delete_at(folder, temp);
        u.replaced_any = true;
        return true;
    }
    pl_delete_at(folder, temp);
    return false;
}

// The destination of a link: its folder, and whether something of the
// name (a file or a link, which the link replaces) is there; -1 when the
// name is taken by a folder or something else (reported).
static pl_folder link_destination(const tree_entry *e, bool report, const char **leaf, bool *exists)
{
    pl_folder parent = parent_folder(e->path, e->shown, true, report, leaf);
    if (parent < 0)
        return -1;
    pl_kind kind = pl_kind_at(parent, *leaf);
    if (kind != pl_kind_none && kind != pl_kind_file && kind != pl_kind_link) {
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
        return -1;
    }
    *exists = kind != pl_kind_none;
    return parent;
}

// A copy of the file at from inside from_folder, for a hard link that the
// file system would not make.
static bool copy_file(pl_folder from_folder, const char *from, const tree_entry *e, pl_folder to_folder,
                      const char *to, bool exists)
{
    pl_handle src = pl_open_read_at(from_folder, from);
    if (src < 0)
        return false;
    u.out_folder = to_folder;
    pl_hold_break();
    u.out = create_temporary(to_folder, u.out_temp);
    u.out_registered = u.out >= 0;
    pl_release_break();
    if (u.out < 0) {
        pl_close(src);
        return false;
    }
    uint8_t block[4096];
    int32_t n;
    while ((n = pl_read(src, block, sizeof block)) > 0)
        write_content(block, (uint16_t)n);
    pl_close(src);
    pl_set_mode(u.out, e->mode);
    pl_set_times(u.out, e->mtime, e->mtime_nsec);
    if (exists && pl_commit(u.out) != 0)
        output_failed(u.out);
    pl_hold_break();
    pl_close(u.out);
    bool renamed = n == 0 && pl_rename_at(to_folder, u.out_temp, to_folder, to) == 0;
    if (!renamed)
        pl_delete_at(to_folder, u.out_temp);
    u.out_registered = false;
    pl_release_break();
    u.replaced_any |= renamed && exists;
    return renamed;
}

static void make_hard_link(const tree_entry *e)
{
    // The file it names must be in place under its name, not in the batch.
    flush_batch();
    const char *target_leaf;
    static char target_path[tree_path_max + 1];
    strcpy(target_path, e->link);
    if (!filter_has(target_path)) {
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
        return;
    }
    // A handle of its own on the target's folder: finding the link's
    // folder below may close the cached one.
    pl_folder target_parent = parent_folder(target_path, e->shown, false, true, &target_leaf);
    if (target_parent < 0)
        return;
    target_parent = pl_folder_dup(target_parent);
    if (target_parent < 0 || pl_kind_at(target_parent, target_leaf) != pl_kind_file) {
        if (target_parent >= 0)
            pl_folder_close(target_parent);
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
        return;
    }
    const char *leaf;
    bool exists;
    pl_folder parent = link_destination(e, true, &leaf, &exists);
    bool made = false;
    if (parent >= 0) {
        char temp[temp_name_size];
        temp[0] = 0;
        make_temp_name(temp, 'T');
        pl_hold_break();
        if (pl_link_at(target_parent, target_leaf, parent, exists ? temp : leaf) == 0)
            made = link_into_place(parent, temp, leaf, exists);
        pl_release_break();
        if (!made)
            made = copy_file(target_parent, target_leaf, e, parent, leaf, exists);
        if (!made)
            refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
    }
    pl_folder_close(target_parent);
    if (made)
        filter_add(e->path);
}

static void make_symlink(const tree_entry *e)
{
#ifdef PL_SKIPS_SYMLINKS
    // Making one takes a privilege most users lack (Windows): the entry is
    // left out, in one line, and whatever is at its path stays.
    member_notice(notice_stream(), "WARNING: Symbolic link \"%s\" not made on this system ... Skipping\n", e->shown);
    tree_count_warning(warning_unknown_method);
    return;
#endif
    const char *leaf;
    bool exists;
    pl_folder parent = link_destination(e, true, &leaf, &exists);
    if (parent < 0)
        return;
    char temp[temp_name_size];
    temp[0] = 0;
    make_temp_name(temp, 'T');
    pl_hold_break();
    bool made = pl_symlink_at(e->link, parent, exists ? temp : leaf) == 0 && link_into_place(parent, temp, leaf, exists);
    pl_release_break();
    if (!made)
        refuse("ERROR: Can't create %s ... Skipping\n", e->shown);
    else
        pl_set_link_times_at(parent, leaf, e->mtime, e->mtime_nsec);
}

// ---------------------------------------------------------------- the walks

static bool on_entry(void *, const tree_entry *e)
{
    if (tree_path_wanted && !tree_path_wanted(e->path))
        return false;
    switch (u.pass) {
    case 1:
        if (e->type == tree_folder)
            make_folder(e);
        else if (e->type == tree_hard_link)
            make_hard_link(e);
        else if (e->type == tree_file)
            return begin_file(e);
        return false;
    case 2:
        if (e->type == tree_symlink)
            make_symlink(e);
        return false;
    default:
        if (e->type == tree_folder)
            finish_folder(e);
        return false;
    }
}

// While the old file matches, the stream's bytes are held in memory
// rather than written; past what memory holds, or at the first
// difference, they go to a temporary file.
static void on_content(void *, const uint8_t *data, uint16_t length)
{
    compare_same(data, length);
    if (u.same >= 0 && u.out < 0 && u.held_length + length <= sizeof held) {
        memcpy(held + u.held_length, data, length);
        u.held_length = (uint16_t)(u.held_length + length);
        return;
    }
    release_held();
    if (u.out >= 0)
        write_content(data, length);
}

static void on_content_end(void *, const tree_entry *e, bool hash_ok) { end_file(e, hash_ok); }

int16_t tree_unpack(pl_handle tar, uint32_t length, pl_folder root, const char *member_shown)
{
    // A layer without folder handles reports the tree as a whole instead
    // of making any of it.
    if (root < 0) {
        refuse("ERROR: Can't create %s ... Skipping\n", member_shown);
        return -1;
    }
    memset(made_filter, 0, sizeof made_filter);
    u.root = root;
    u.cached = -1;
    u.replaced_any = false;
    u.out_registered = false;
    u.same = -1;
    u.pending_first = u.pending_count = 0;
    cleanup_hook = delete_temporaries;
    tree_visitor visitor = {on_entry, on_content, on_content_end, false};
    int16_t result = 0;
    for (u.pass = 1; u.pass <= 4; u.pass++) {
        if (tree_walk(tar, length, member_shown, &visitor, nullptr) != 0)
            result = -1;
        if (u.pass == 1)
            flush_batch();
        visitor.quiet = true;
    }
    drop_same();  // a stream cut inside a file
    if (u.cached >= 0)
        pl_folder_close(u.cached);
    u.cached = -1;
    cleanup_hook = nullptr;
    // The renames over old files, on the disk like a flat member's.
    if (u.replaced_any)
        pl_sync_folder_fs(root);
    return result;
}

#else  // PL_NO_FOLDER_TREES

int16_t tree_unpack(pl_handle, uint32_t, pl_folder, const char *) { return -1; }

#endif
