// SPDX-License-Identifier: MIT
// The SHA-256 digest of a text in lowercase hexadecimal: header-only, shared by the host and the
// service through the hottelune_shared target.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>

namespace hottelune::core {

/// The 64 lowercase hexadecimal digits of the SHA-256 digest of `text`.
inline std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 is always there in OpenSSL's default provider: the call fails only without memory.
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace hottelune::core
