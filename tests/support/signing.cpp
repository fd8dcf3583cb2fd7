// signing.cpp - hand-made Windows program headers and Authenticode signing with osslsigncode, for tests
#include "signing.h"

#include <string.h>

#include "driver.h"
#include "process.h"

// Builds a 512-byte PE image consisting of headers and a marker, computes the PE checksum of an
// image, and drives openssl and osslsigncode to make certificates and sign files. The signing
// helpers report failure as text, with an empty string for success. make_test_signer has to
// succeed before sign_file can use its paths, and signing_tools_missing tells beforehand whether
// both tools can be found.
bytes tiny_pe(uint16_t machine, bool plus, uint32_t checksum)
{
    bytes b(512, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put_le32(&b[0x3C], 0x40);                      // e_lfanew
    // The optional header follows the 4-byte signature and the 20-byte file header, so it starts
    // at 64 + 24 = 88.
    const size_t pe = 0x40, optional = pe + 24;
    b[pe] = 'P';
    b[pe + 1] = 'E';
    put_le16(&b[pe + 4], machine);                 // Machine
    // Sixteen directories of 8 bytes take 128, after 112 bytes of fixed fields in PE32+ or 96 in
    // PE32.
    put_le16(&b[pe + 20], plus ? 240 : 224);       // SizeOfOptionalHeader: 16 directories
    put_le16(&b[pe + 22], 0x0022);                 // Characteristics: executable, large-address aware
    put_le16(&b[optional], plus ? 0x20B : 0x10B);  // Magic
    put_le32(&b[optional + 32], 0x1000);           // SectionAlignment
    put_le32(&b[optional + 36], 0x200);            // FileAlignment
    put_le32(&b[optional + 56], 0x1000);           // SizeOfImage
    put_le32(&b[optional + 60], 0x200);            // SizeOfHeaders
    put_le32(&b[optional + 64], checksum);         // CheckSum
    put_le16(&b[optional + 68], 3);                // Subsystem: console
    put_le32(&b[optional + (plus ? 108 : 92)], 16);  // NumberOfRvaAndSizes
    // The mark by which vrk sfx --stub knows an extractor, behind the headers.
    memcpy(&b[0x180], VRK_EXTRACTOR_MARK, sizeof VRK_EXTRACTOR_MARK - 1);
    return b;
}

uint32_t linker_checksum(const bytes &image)
{
    bytes b = image;
    // The checksum field counts as zero in its own sum; working on a copy leaves the caller's
    // image as it was.
    put_le32(&b[tiny_pe_checksum_at], 0);
    if (b.size() % 2)
        b.push_back(0);
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2)
        sum += get_le16(&b[i]);
    // Carries are folded back into 16 bits: 0x2FFFF becomes 0xFFFF + 2 = 0x10001, then 2. The
    // length added afterwards is that of the image without the padding byte.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum + (uint32_t)image.size();
}

static run_result shell(const std::string &dir, const std::string &command)
{
    run_options o;
    o.args = {"-c", command};
    o.cwd = dir;
    return run_program("/bin/sh", o);
}

std::string signing_tools_missing()
{
    std::string missing;
    for (const char *tool : {"osslsigncode", "openssl"})
        if (shell("", std::string("command -v ") + tool).status != 0)
            missing += std::string(missing.empty() ? "" : " and ") + tool;
    return missing.empty() ? "" : missing + " not installed";
}

test_signer make_test_signer(const scratch_dir &dir, int length)
{
    // Short-lived 2048-bit RSA certificates; a chain's certificates carry
    // the extensions a code-signing chain has.
    const std::string req = "openssl req -newkey rsa:2048 -nodes -days 2 ";
    std::string script = "set -e\n";
    // Length 1 gives one self-signed certificate; any other value gives the chain of root,
    // intermediate and leaf.
    if (length == 1) {
        script += req + "-x509 -keyout leaf.key -out chain.pem -subj /CN=vrk-test\n";
    } else {
        script += req + "-x509 -keyout root.key -out root.pem -subj /CN=vrk-root "
                        "-addext basicConstraints=critical,CA:TRUE\n"
                  "printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext\n"
                  "printf 'extendedKeyUsage=codeSigning\\n' > leaf.ext\n" +
                  req + "-keyout mid.key -out mid.csr -subj /CN=vrk-intermediate\n"
                        "openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
                        "-extfile ca.ext -out mid.pem\n" +
                  req + "-keyout leaf.key -out leaf.csr -subj /CN=vrk-publisher\n"
                        "openssl x509 -req -in leaf.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days 2 "
                        "-extfile leaf.ext -out leaf.pem\n"
                        "cat leaf.pem mid.pem root.pem > chain.pem\n";
    }
    run_result r = shell(dir.path, script);
    test_signer s;
    // The paths are filled in even when the script failed, so error has to be checked before they
    // are used.
    s.certs = dir.at("chain.pem");
    s.key = dir.at("leaf.key");
    if (r.status != 0)
        s.error = "openssl failed: " + r.err;
    return s;
}

std::string sign_file(const test_signer &s, const std::string &in, const std::string &out)
{
    run_options o;
    o.args = {"sign", "-certs", s.certs, "-key", s.key, "-in", in, "-out", out};
    // With search_path the name looked up is argv0, not the path given to run_program.
    o.argv0 = "osslsigncode";
    o.search_path = true;
    run_result r = run_program("osslsigncode", o);
    return r.status == 0 ? "" : "osslsigncode failed (" + std::to_string(r.status) + "): " + r.out + r.err;
}
