// SPDX-License-Identifier: MIT
#include "identifiers.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace hottelune::service {

// Draws the requested number of bytes from OpenSSL's RAND_bytes and writes each one as two
// lower-case hex digits, so 8 bytes give 16 characters. If the generator fails, it throws rather
// than returning bytes that were never filled.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("no cryptographic random source");
    std::string out;
    char digits[3];
    for (const unsigned char b : buffer) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::string random_code() {
    // 4294 × 10^6 is the largest multiple of 10^6 below 2^32: drawing below it keeps every code
    // equally likely.
    std::uint32_t value = 0;
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("no cryptographic random source");
    } while (value >= 4294000000U);
    char code[8];
    // The modulo maps the accepted values 0 to 4293999999 onto 000000 to 999999, and each result
    // comes from exactly 4294 of them. "%06u" pads with zeros, so 42 becomes "000042".
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % 1000000U));
    return code;
}

message_ids::message_ids(const std::string& from_address) {
    const auto at = from_address.rfind('@');
    // The domain is whatever follows the last '@'. An address without one falls back to the fixed
    // local domain.
    m_domain = at == std::string::npos ? "hottelune.localhost" : from_address.substr(at + 1);
}

std::string message_ids::next(std::int64_t now) {
    char prefix[48];
    // The pre-increment on the atomic gives each call its own counter value, even across threads.
    // For example, now 42 on the first call gives "0000000000042.000001.", followed by 16 random
    // hex digits, '@' and the domain.
    std::snprintf(prefix, sizeof prefix, "%013lld.%06llu.", static_cast<long long>(now),
                  static_cast<unsigned long long>(++m_sequence % 1000000));
    return prefix + random_hex(8) + "@" + m_domain;
}

}  // namespace hottelune::service
