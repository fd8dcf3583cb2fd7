// platform.h - the operating-system services the extractor's core relies on
//
// The core reaches files, the console, signals, memory and the clock only
// through these functions. Each platform layer (linux/, dos/) implements them;
// the build picks one. Every function states what the core relies on; anything
// else about how it works is the layer's own business.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "far.h"
#include "platform_config.h"

// ---------------------------------------------------------------- files

typedef int pl_handle;               // -1 is "no handle"

enum pl_seek_origin { PL_SEEK_SET = 0, PL_SEEK_CUR = 1, PL_SEEK_END = 2 };

// Open an existing file for reading, binary (no text translation).
pl_handle pl_open_read(const char *path);
// Create a new file for writing, binary. Refuses (returns -1) when anything
// exists at the name, a symbolic link included, so that the write can never
// go through some other file. The new file gets the usual default mode.
pl_handle pl_create_new(const char *path);
// Move to offset from origin. A move to before the start of the file, or to
// a position that does not fit a signed 32-bit value, is refused: -1, and the
// position stays where it was. Otherwise returns the new position.
int32_t pl_seek(pl_handle h, int32_t offset, pl_seek_origin origin);
// Read up to count bytes. Returns the count read, 0 at the end, -1 on error.
int32_t pl_read(pl_handle h, void *buf, uint16_t count);
int32_t pl_read_far(pl_handle h, far_ptr buf, uint16_t count);
// Write count bytes. Returns the count written (possibly short), -1 on error.
int32_t pl_write(pl_handle h, const void *buf, uint16_t count);
int32_t pl_write_far(pl_handle h, far_ptr buf, uint16_t count);
void pl_close(pl_handle h);
void pl_delete(const char *path);
// Give the file at from the name to, replacing whatever file is there (a
// symbolic link at to is replaced, never followed). 0 on success, -1 if not.
// Atomic where the system can rename over a file (Linux); on MS-DOS the old
// file is deleted first, with the break held by the caller across both.
int pl_rename(const char *from, const char *to);
// Put the data written to the open file on the disk before it replaces a
// file (a power loss after the rename must not leave an empty or partial
// file where the old one was). 0 when done, or where the system has no such
// step; -1 when the disk refused the data.
int pl_commit(pl_handle h);
// Have the folder's entries (the renames so far) put on the disk before the
// program ends: at once (MS-DOS; Windows writes each rename through), or
// once for the whole run in pl_exit, whichever way the run ends (Linux).
void pl_commit_folder(void);
// True when anything at all exists under the name: a file that cannot be
// read, a directory or a dangling symbolic link counts.
bool pl_exists(const char *path);
// True when the system would take name, in the current directory, for a
// device rather than a file (MS-DOS: CON, NUL, COM1, "con.txt", ...).
bool pl_name_is_device(const char *name);
// What goes before a member's name so that its file lands in the folder
// the program runs in: the current drive and directory on MS-DOS (without
// a trailing separator except at the root); empty on Linux, where relative
// names are looked up in a handle on that folder taken at start. 0 on
// success; -1 when it does not fit size bytes.
int pl_target_dir(char *buf, uint16_t size);
extern const char pl_dir_separator;
// Replace the six 'X' characters at the given position of name so that no
// file of the complete name exists at this moment. 0 on success, -1 if not.
int pl_unique_name(char *name, uint16_t placeholder_index);
// Set a file's modification (and access) time from seconds since 1970 UTC,
// interpreted through the local-time rules of dos_time.h; a time that
// cannot be converted (before 1980 local standard time) changes nothing.
void pl_set_file_time(const char *path, int32_t unix_time);
// One character naming the drive or file system that holds the open file.
char pl_drive_letter(pl_handle h);
// The running program's own file, as the system knows it, into buf.
// Returns 0 on success, -1 when no such path can be found or it does not fit.
int pl_self_path(const char *argv0, char *buf, uint16_t size);

// ---------------------------------------------------------------- folder trees
//
// What a tree member's unpacking needs: every name is one component looked
// up in an open folder, never a path, and no call follows a symbolic link
// at the name it is given, so that nothing a tree or the disk holds can
// lead a write out of the folder the tree was unpacked into (Windows,
// which opens no name relative to a folder, keeps each folder's path with
// a handle that holds it in place). The MS-DOS layer, whose extractor
// never unpacks a tree (PL_NO_FOLDER_TREES), has none of them.

typedef int pl_folder;               // an open folder; -1 is "none"

enum pl_kind { pl_kind_none, pl_kind_file, pl_kind_folder, pl_kind_link, pl_kind_other };

// The folder the program runs in (the one relative names of the other
// calls go to), opened anew; the caller closes it.
pl_folder pl_folder_open_here(void);
// The folder name inside at; -1 when name is missing, not a folder, or a
// symbolic link (to a folder or not).
pl_folder pl_folder_open_at(pl_folder at, const char *name);
// A new folder name inside at, with the default mode; 0, or -1 if not
// (something exists there included).
int pl_folder_make_at(pl_folder at, const char *name);
pl_folder pl_folder_dup(pl_folder f);
void pl_folder_close(pl_folder f);
// What is at name inside at, a link itself and not its target; an entry
// that cannot be examined counts as pl_kind_other.
pl_kind pl_kind_at(pl_folder at, const char *name);
// pl_create_new inside at: -1 when anything is at the name. Only the owner
// may read or write it until pl_set_mode.
pl_handle pl_create_new_at(pl_folder at, const char *name);
// Open an existing file inside at for reading; -1 for a link or no file.
pl_handle pl_open_read_at(pl_folder at, const char *name);
// The regular file name inside at, opened for reading, when it already is
// what unpacking a file of size bytes, mode and modification time
// seconds.nanoseconds would make of it but for its content: the
// permission bits pl_set_mode would give, that time, this process's user
// as its owner, and no other name (a hard link). Reading it changes no
// time. -1 otherwise (a link included), and where the layer cannot tell.
pl_handle pl_open_same_at(pl_folder at, const char *name, uint32_t size, uint16_t mode, int64_t seconds,
                          uint32_t nanoseconds);
// pl_rename between two folders (the same file system).
int pl_rename_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to);
// Deletes the file or link name inside at (never a folder). Safe to call
// from the break handler.
void pl_delete_at(pl_folder at, const char *name);
// A symbolic link name inside at pointing at target; -1 when anything
// exists there or links cannot be made.
int pl_symlink_at(const char *target, pl_folder at, const char *name);
// A hard link to the file from inside from_at (never through a symbolic
// link at from); -1 when anything exists at to or links cannot be made.
int pl_link_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to);
// Give an open file or folder the permission bits of mode less the
// process's umask; set-user-id, set-group-id and sticky are never set and
// the owner never changes. 0, or -1 if not.
int pl_set_mode(int handle, uint16_t mode);
// Set an open file's or folder's modification (and access) time, or a
// symbolic link's own at name inside at; 0, or -1 if not.
int pl_set_times(int handle, int64_t seconds, uint32_t nanoseconds);
int pl_set_link_times_at(pl_folder at, const char *name, int64_t seconds, uint32_t nanoseconds);
// Put every file written on the file system that holds f on the disk (one
// wait for a whole batch of files). 0 when done or where the system has no
// such step; -1 when the disk refused the data.
int pl_sync_folder_fs(pl_folder f);
// Whether two folders are on one file system, which one pl_sync_folder_fs
// of either puts on the disk.
bool pl_folders_share_fs(pl_folder a, pl_folder b);

// ---------------------------------------------------------------- console

struct pl_stream;
pl_stream *pl_stdout(void);
pl_stream *pl_stderr(void);
// The null device, opened for appending; null when it cannot be opened.
pl_stream *pl_open_null(void);
// Formatted output: %s %d %u %c %x %%, with '-' and a width (%-12s, %3d) and
// an 'l' that is accepted and ignored: the value is always taken as an int
// (32 bits wherever the core runs), so the core passes int, never long,
// which has 64 bits on x86-64 Linux. Each call reaches the device before it returns, so output
// on different streams keeps the order in which it was written.
void pl_print(pl_stream *s, const char *format, ...);
void pl_vprint(pl_stream *s, const char *format, va_list args);
// One key without echo. A console interrupt while waiting ends the run
// through the break handler. Returns the key's byte, or -1 when there is no
// more input (which callers treat as a key that is not "y").
int pl_read_key(void);

// ---------------------------------------------------------------- run

// Prepare the process (called first thing in main).
void pl_init(void);
// Install the handler for the console interrupt (and, where the system has
// them, the other signals that end a program from outside). The handler
// must not return.
void pl_install_break(void (*handler)(void));
// Keep the break handler from running until released; a signal that arrives
// in between is delivered at the release. Brackets the few steps whose
// interruption would leave a file half-recorded.
void pl_hold_break(void);
void pl_release_break(void);
// End the program with status. Restores the console and never returns.
[[noreturn]] void pl_exit(int status);
// Linux layer only, for the programs that run the core inside themselves
// (the vrk tool, the tests, the fuzz targets): make pl_exit hand its status
// to hook, after restoring the console, instead of ending the process. The
// hook must not return (its owner longjmps back to its caller); null
// restores the real exit.
void pl_set_exit_hook(void (*hook)(int status));

// ---------------------------------------------------------------- memory

// Bytes the near heap can still provide in one block.
uint16_t pl_near_available(void);
void *pl_near_alloc(uint16_t size);        // null when refused
void pl_near_free(void *block);
// A block outside the data segment, falling back to the near heap when no
// far memory can be had; the null far pointer when both fail.
far_ptr pl_far_alloc(uint16_t size);
// One block of units × 4096 bytes from the system, at offset 0 of its
// segment; the null far pointer when refused. Never given back.
far_ptr pl_system_alloc(uint16_t units);
// The pool's bookkeeping for the layer: size bytes at block were handed out
// (pl_far_grant) or given back (pl_far_revoke). A system block is no one's
// until the pool hands parts of it out, so that checked and sanitizer
// builds refuse every access outside a block in use; nothing to do where
// memory is real (MS-DOS).
void pl_far_grant(far_ptr block, uint16_t size);
void pl_far_revoke(far_ptr block, uint16_t size);

// One flat block of size bytes for a decoder whose window is larger than
// the far pool (the LZMA dictionary): outside the data segment and the
// emulated address space, 16-byte aligned, its contents undefined; null
// when refused. MS-DOS has no such memory and its layer no such call: its
// program reads no extension block, so it never decodes LZMA. The Linux layer ends the block against an unreadable page, so
// that any read or write past its end faults. pl_large_free(null) does
// nothing.
void *pl_large_alloc(uint32_t size);
void pl_large_free(void *block);
