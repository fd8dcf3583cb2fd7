// decoder_agreement.h - the three method 1 decoders held equal on one stream, for the expander's tests
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "expand_harness.h"

// The plain decoder (the reference), the compact one and the extraction
// pass's (expand_member; the window decoder on Linux) on stream with each
// buffer size of kibs, as GoogleTest expectations named by what: the three
// give the same result, output, member_crc and progress text at every size;
// the pass's result and output do not depend on the size; after a clean end
// (expand_done) its CRC is that of all the stored bytes. After a corrupt
// stream the CRC covers the blocks read so far, which depends on the block
// size, so it is only compared across the decoders. Returns the pass's
// result with the last size.
expand_result expect_decoders_agree(const std::vector<uint8_t> &stream, const std::vector<uint16_t> &kibs,
                                    const std::string &what);
