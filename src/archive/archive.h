// archive.h - the archive inside the program's own file: handle, path, directory
#pragma once

#include <stdint.h>

#include "platform.h"
#include "vrk_format.h"

extern pl_handle archive_handle;
extern char archive_path[pl_path_max];
extern int16_t entry_table_count;
// The name under which the self-extracting file is distributed: the second
// name tried when the program's own path does not open.
extern const char fallback_name[entry_name_size];

// Open the program's file, find and check the trailer, load the directory
// into entry_table. Returns only with the directory loaded.
void load_directory(const char *program_path);

// Close the archive if it is open and forget its directory.
void directory_reset(void);

// Fill trailer (27 bytes) from the last "VRK" among the file's last 2515
// bytes. Returns the directory position with the handle standing there;
// -1 (the refused seek) when that position is negative; trailer_not_found
// when the file is not an archive.
// On a platform that reads signed Windows programs
// (pl_reads_signed_images), the search is measured from the start of a
// certificate table that ends the file instead of from the file's end.
inline constexpr int32_t trailer_not_found = -2;
int32_t find_trailer(pl_handle h, uint8_t trailer[trailer_record_size]);

// Where Authenticode signing writes in the PE program open on h, as file
// positions: the checksum (4 bytes) and the certificate table's directory
// entry (8 bytes), what that entry says, and where the header read ends.
struct pe_signing {
    int32_t checksum_at;
    int32_t certificate_at;
    int32_t header_end;
    uint32_t table;     // the certificate table's file position
    uint32_t length;    // and its length
};
// False when h holds no PE program whose header has a certificate entry.
// The handle's position is left anywhere.
bool pe_read_signing(pl_handle h, pe_signing *s);
// The certificate table's position when the file open on h is a signed PE
// program whose table takes the file's last bytes (behind everything else,
// where signing appends it); -1 for any other file.
int32_t certificate_table_start(pl_handle h);

// Copy entry i of entry_table into entry (34 bytes).
void entry_get(int16_t i, uint8_t entry[entry_record_size]);
// What vrk's extension block of entry i says (extension_present and its
// flags), or 0 for an entry without one and wherever the platform does
// not read the block.
extern uint8_t entry_extensions[];
inline uint8_t entry_extension(int16_t i)
{
    if constexpr (!pl_reads_extensions)
        return 0;
    else
        return i >= 0 && i < entry_table_count ? entry_extensions[i] : 0;
}
// The entry's name, ended at its NUL or after 13 bytes.
void entry_name(const uint8_t entry[entry_record_size], char name[entry_name_size + 1]);
// The same, fit for a terminal: bytes below 32 and 127 shown as '?'.
void entry_display_name(const uint8_t entry[entry_record_size], char name[entry_name_size + 1]);
