// SPDX-License-Identifier: MIT
#include "core/device_identity.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "core/lossy_utf8.hpp"

namespace hottelune::core {

std::string device_identifier(std::string_view application_id, std::string_view computer_id) {
    std::string text;
    text.reserve(application_id.size() + 1 + computer_id.size());
    text.append(application_id).append(":").append(computer_id);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1 ||
        digest_length != 32) {
        // Only a broken crypto library gets here; no identifier beats a wrong one.
        throw std::runtime_error("SHA-256 is unavailable");
    }
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (std::size_t i = 0; i < 16; ++i) {
        id.push_back(hex[digest[i] >> 4]);
        id.push_back(hex[digest[i] & 0x0F]);
    }
    return id;
}

result<std::string> platform_uuid_from_ioreg(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        if (line.find("IOPlatformUUID") != std::string_view::npos) {
            const std::size_t equals = line.rfind('=');
            const std::string_view value = equals == std::string_view::npos ? line : line.substr(equals + 1);
            return std::string(
                trim_code_points(value, [](char32_t c) { return c == U'"' || is_white_space(c); }));
        }
        start = end + 1;
    }
    return fail(std::string(missing_platform_uuid));
}

}  // namespace hottelune::core
