/*
 * Hashes a byte buffer with OpenSSL's SHA-256 and returns the digest as 64 lower-case hex digits,
 * for comparison with stored text.
 */
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/folders.hpp"

namespace zembrix::test {

inline std::string sha256_hex(const std::vector<std::byte>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    // Room for two hex digits and snprintf's terminating zero.
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

}  // namespace zembrix::test
