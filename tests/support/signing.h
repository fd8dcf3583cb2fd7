// signing.h - hand-made Windows program headers and Authenticode signing with osslsigncode, for tests
#pragma once

#include <stdint.h>

#include <string>

#include "files.h"

// A Windows program of 512 bytes, headers only (no sections): an MS-DOS
// header, the PE header at 0x40 with machine, a PE32+ (plus) or PE32
// optional header with 16 data directories and checksum, all else zero.
// osslsigncode signs it as it signs a real program.
bytes tiny_pe(uint16_t machine = 0x8664, bool plus = true, uint32_t checksum = 0);
// Where tiny_pe puts the checksum and the certificate entry.
inline constexpr size_t tiny_pe_checksum_at = 0x40 + 24 + 64;
inline size_t tiny_pe_certificate_at(bool plus) { return 0x40 + 24 + (plus ? 112 : 96) + 4 * 8; }

// The PE checksum a linker writes into image (with the field itself
// counted as zero): its 16-bit words summed with end-around carry, plus
// its length.
uint32_t linker_checksum(const bytes &image);

// "" when osslsigncode and openssl are there, else what is missing.
std::string signing_tools_missing();

// A certificate chain of length 1 (one self-signed certificate) or 3 (a
// root, an intermediate and the signing leaf, as a publisher's chain
// is), made by openssl in dir, and the leaf's key.
struct test_signer {
    std::string certs;  // PEM, the leaf first
    std::string key;
    std::string error;  // what failed, or ""
};
test_signer make_test_signer(const scratch_dir &dir, int length);

// Sign in as out with osslsigncode; "" on success, else its output.
std::string sign_file(const test_signer &s, const std::string &in, const std::string &out);
