// far_impl.h - far memory on Windows: the Linux layer's emulated 1 MiB real-mode address space
//
// Windows needs nothing else of far memory than Linux does: the same
// static array stands for the real-mode address space, with the same
// checked accessors (see linux/far_impl.h); platform_windows.cpp defines it.
#pragma once

#include "../linux/far_impl.h"
