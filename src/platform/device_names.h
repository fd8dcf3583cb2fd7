// device_names.h - the names MS-DOS gives to its devices, which no file can have
#pragma once

// True when name would open a device on MS-DOS (and on systems that keep
// its device names): the part before the first dot, trailing blanks
// dropped, is CON, PRN, AUX, NUL, CLOCK$, COM1 to COM9 or LPT1 to LPT9, in
// any case. MS-DOS ignores the extension, so "con.txt" is the console too.
bool is_dos_device_name(const char *name);
// is_dos_device_name, and the names only Windows keeps: CONIN$ and
// CONOUT$, and COM and LPT with a superscript 1, 2 or 3 in UTF-8 ("COM¹",
// "LPT³.TXT"). The MS-DOS extractor keeps to the first.
bool is_windows_device_name(const char *name);
