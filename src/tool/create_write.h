// create_write.h - writing a planned archive or self-extracting file into place
#pragma once

#include "create_plan.h"

// Write plan's archive: the image (or a plain archive's lead), every
// member (copied, stored or compressed, each compressed stream verified
// first), the directory and the trailer, into a temporary file that only a
// complete run renames into place. The archive's time is the newest of the
// members'. Returns the exit status (0); a tool_failure on any fault.
int write_archive(const tool_options &o, write_plan &plan);
