// tree_unpack.h - a tree member's tar stream unpacked into a folder, never outside it
#pragma once

#include <stdint.h>

#include "platform.h"

// Unpacks the pax tar stream of length bytes in tar (open for reading: the
// tree member's verified temporary file) into the folder root, which the
// caller opened (pl_folder_open_here) and closes. member_shown names the
// member in the messages about the stream itself.
//
// The caller keeps tar's temporary file registered for clean-up
// (cleanup_handle, temp_path) for the whole call, and deletes it after.
// The unpacking registers its own temporary files (cleanup_hook), so that
// an interrupt or the disk-full end leaves none of them: every file of the
// folder is then either its old self or wholly the tree's.
//
// Each entry that is refused or fails is reported and counted (the walker's
// messages, tree_reader.h, and these):
//   ERROR: Can't create %s ... Skipping              (notice stream, error 41)
//   ERROR: File %s corrupted, SHA-256 error          (error stream, error 43)
//   ERROR: Can't give the extracted file the name %s ... Skipping  (error stream, error 41)
// Every message goes through member_notice: in a terse run, a caller that
// leaves notice_member set to the member's name has its "Extracting:" line
// shown before the first of them.
// Returns 0 when the stream was whole (entries may still have been
// refused), -1 when it was broken.
int16_t tree_unpack(pl_handle tar, uint32_t length, pl_folder root, const char *member_shown);
