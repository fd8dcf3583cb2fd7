// extract.cpp - the extraction pass and one member's road from temporary file to its name
#include <string.h>

#include "extract.h"

#include "archive.h"
#include "base.h"
#include "expand.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"
#include "tree_unpack.h"
#include "verify.h"

static const char temp_template[] = "$$XXXXXX";
static const char temp_suffix[] = ".VRK";

void make_temp_name(char *destination, char letter)
{
    char name[sizeof temp_template + sizeof temp_suffix - 1];
    memcpy(name, temp_template, sizeof temp_template - 1);
    name[1] = letter;
    memcpy(name + sizeof temp_template - 1, temp_suffix, sizeof temp_suffix);
    // When no unique name can be found the placeholders stay; the exclusive
    // create then refuses a name that exists and the member is skipped.
    pl_unique_name(name, 2);
    strcat(destination, name);
}

bool member_name_is_safe(const char *name)
{
    if (name[0] == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // '*' and '?' are wildcards to MS-DOS: a name holding one matches other
    // files in every lookup, so the existence test would be asked about them.
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\' || *c == ':' || *c == '*' || *c == '?' || (uint8_t)*c < 32)
            return false;
    return !pl_name_is_device(name);
}

bool overwrite_with_corrupted(void)
{
    if (error_stream == null_stream)
        return false;
    pl_stream *err = pl_stderr();
    pl_print(err, "Should corrupted file overwrite existing file (y/N) ? ");
    int key = pl_read_key();
    if (key >= 0)
        pl_print(err, "%c", key);
    pl_print(err, "\n");
    return key == 'y' || key == 'Y';
}

// A tree member's stream, verified whole in its temporary file, is
// unpacked from there into the run's folder; the temporary file goes
// afterwards, and all the while it stays recorded for clean-up. A stream
// that did not verify is not unpacked at all: nothing of it is trusted,
// neither its names nor its files.
static int16_t unpack_tree_member(uint32_t length, bool verified, const char *shown)
{
    // Where the extension block is not read (MS-DOS) there are no tree
    // members, and the layer has no folder calls to link.
    if constexpr (!pl_reads_extensions)
        return -1;
    pl_hold_break();
    pl_close(output_handle);
    pl_handle tar = verified ? pl_open_read(temp_path) : -1;
    cleanup_handle = tar >= 0 ? tar : 0;
    if (tar < 0)
        pl_delete(temp_path);
    pl_release_break();
    if (tar < 0) {
        if (verified) {
            member_notice(notice_stream(), "ERROR: Can't create %s ... Skipping\n", shown);
            error_tally += error_create_failed;
        }
        return -1;
    }
    int16_t status = -1;
    pl_folder root = pl_folder_open_here();
    if (root < 0) {
        member_notice(notice_stream(), "ERROR: Can't create %s ... Skipping\n", shown);
        error_tally += error_create_failed;
    } else {
        status = tree_unpack(tar, length, root, shown);
        pl_folder_close(root);
    }
    pl_hold_break();
    pl_close(tar);
    pl_delete(temp_path);
    cleanup_handle = 0;
    pl_release_break();
    return status == 0 ? 0 : -1;
}

int16_t extract_member(int16_t index, const char *target_dir)
{
    int16_t expander_status = expand_done;
    uint8_t entry[entry_record_size];
    entry_get(index, entry);

    char name[entry_name_size + 1];
    char shown[entry_name_size + 1];
    entry_name(entry, name);
    entry_display_name(entry, shown);

    // Only plain names in the current directory: a drive, a separator or a
    // dot name would put the file somewhere else.
    if (!member_name_is_safe(name)) {
        pl_print(notice_stream(), "ERROR: Unsafe file name \"%s\" ... Skipping\n", shown);
        error_tally += error_create_failed;
        return -1;
    }
    static char target_path[pl_path_max + entry_name_size + 1];
    strcpy(target_path, target_dir);
    strcat(target_path, name);

    // A tree member is unpacked, never written under its own name, so a
    // file of that name is not the member's to replace.
    const bool tree = pl_reads_extensions && (entry_extension(index) & extension_flag_tree) != 0;
    bool target_exists = !tree && pl_exists(target_path);
    bool discard = false;

    pl_hold_break();
    output_handle = pl_create_new(temp_path);
    if (output_handle >= 0)
        cleanup_handle = output_handle;
    pl_release_break();
    if (output_handle < 0) {
        pl_print(notice_stream(), "ERROR: Can't create temporary file ... Skipping ");
        error_tally += error_create_failed;
        return -1;
    }

    int32_t position = get_le32s(entry + entry_position_offset);
    if (pl_seek(archive_handle, position, PL_SEEK_SET) < 0) {
        pl_print(notice_stream(), "ERROR: Unexpected EOF while reading %s ... Skipping\n", archive_path);
        error_tally += error_seek_failed;
        discard = true;
    } else {
        pl_print(info_stream, "Extracting: %-12s  -      ", shown);
        if (terse_notices)
            notice_member = shown;
        expander_status = member_run(entry, entry_extension(index));
        if (expander_status == expand_no_tables)
            fatal_exit("ERROR: Out of memory\n", status_out_of_memory);
        if (expander_status == member_unknown_method) {
            member_notice(notice_stream(), "\b\b\b\bUNKNOWN compression method ... Skipping\n");
            warning_tally += warning_unknown_method;
            discard = true;
        } else if (const char *reason = member_fault(entry, expander_status)) {
            member_notice(error_stream, "\b\b\b\bERROR: File %s corrupted, %s\n", shown, reason);
            error_tally += error_corrupted;
            if (target_exists && !overwrite_with_corrupted())
                discard = true;
        } else {
            pl_print(info_stream, "\b\b\b\bVerified.\n");
            if (tree) {
                int16_t unpacked = unpack_tree_member(output_total, true, shown);
                notice_member = nullptr;
                return unpacked;
            }
        }
        notice_member = nullptr;
    }
    if (tree)
        return unpack_tree_member(0, false, shown);

    // A file that replaces another is on the disk before the old one goes:
    // else a power loss just after the rename could leave an empty or
    // partial file where the whole old one was. A new file puts nothing of
    // the user's at risk and is not flushed (a flush costs a wait for the
    // disk per member). A disk that refuses the data is a full disk.
    if (!discard && target_exists && pl_commit(output_handle) != 0)
        output_failed(output_handle);

    // From the close to the rename nothing may interrupt: the temporary file
    // must either be recorded for clean-up or have its final name.
    pl_hold_break();
    pl_close(output_handle);
    if (discard) {
        pl_delete(temp_path);
        cleanup_handle = 0;
        pl_release_break();
        return -1;
    }
    cleanup_handle = 0;
    // One rename over the target, never a delete first: where the system
    // renames atomically (Linux) the old file stays whole until the new one
    // has its name, whatever happens in between.
    if (pl_rename(temp_path, target_path) != 0) {
        pl_delete(temp_path);
        pl_release_break();
        pl_print(error_stream, "ERROR: Can't give the extracted file the name %s ... Skipping\n", shown);
        error_tally += error_create_failed;
        return -1;
    }
    pl_release_break();
    // The rename itself reaches the disk at the end of the run, with every
    // other one (one folder flush, not one a file).
    if (target_exists)
        pl_commit_folder();
    pl_set_file_time(target_path, get_le32s(entry + entry_time_offset));
    return 0;
}

bool (*member_wanted)(const char *name) = nullptr;
bool (*tree_path_wanted)(const char *path) = nullptr;

void extract_all(void)
{
    static char target_dir[pl_path_max];
    // Without the directory's name the relative member name serves as well.
    if (pl_target_dir(target_dir, sizeof target_dir - 1) != 0)
        target_dir[0] = 0;
    size_t len = strlen(target_dir);
    if (len > 0 && target_dir[len - 1] != pl_dir_separator) {
        target_dir[len] = pl_dir_separator;
        target_dir[len + 1] = 0;
    }
    uint8_t entry[entry_record_size];
    char name[entry_name_size + 1];
    for (int16_t i = 0; i < entry_table_count; i++) {
        entry_get(i, entry);
        entry_name(entry, name);
        if (get_le32s(entry + entry_position_offset) > 0 && (!member_wanted || member_wanted(name)))
            extract_member(i, target_dir);
    }
}
