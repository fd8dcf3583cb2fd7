// extract.h - the extraction pass: temporary file, verification, replacement
#pragma once

#include <stdint.h>

#include "platform.h"

// Append "$" letter, six unique characters and ".VRK" to destination.
void make_temp_name(char *destination, char letter);
// The corrupted-file question, asked when a file of the member's name
// exists: true when the user answers 'y'; false in a quiet run, where the
// error stream is the null device, and for any other key.
bool overwrite_with_corrupted(void);
// Extract every entry of entry_table whose position is above 0 (and that
// member_wanted accepts, when it is set).
void extract_all(void);
// The members a run extracts, by name: all of them while it is null, as
// in the extractor. `vrk extract ARCHIVE NAME...` sets it.
extern bool (*member_wanted)(const char *name);
// The entries a run unpacks from a tree member, by path: all of them while
// it is null. `vrk extract ARCHIVE PATTERN...` sets it. The folders on the
// way to a wanted entry are made all the same.
extern bool (*tree_path_wanted)(const char *path);
// Extract entry index into target_dir; 0 when the temporary file took the
// member's name, -1 when the member was skipped or discarded.
int16_t extract_member(int16_t index, const char *target_dir);
// False for a name that could leave the current directory, match other
// files or name a device: empty, ".", "..", holding '/', '\\', ':', '*', '?'
// or a control byte, or a device's name where the system has devices
// (pl_name_is_device).
bool member_name_is_safe(const char *name);
