// SPDX-License-Identifier: MIT
#include "core/device_identity.hpp"

#include <stdexcept>

#include "core/lossy_utf8.hpp"
#include "core/sha256_hex.hpp"

namespace hottelune::core {

// For application "app" and computer "X", the hashed text is "app:X". The reserve counts the one
// colon between them.
std::string device_identifier(std::string_view application_id, std::string_view computer_id) {
    std::string text;
    text.reserve(application_id.size() + 1 + computer_id.size());
    text.append(application_id).append(":").append(computer_id);

    std::string digest = sha256_hex(text);
    // Only a broken crypto library gives a shorter digest; no identifier beats a wrong one.
    if (digest.size() != 64) throw std::runtime_error("SHA-256 is unavailable");
    // The first 16 bytes of the digest, in hexadecimal.
    digest.resize(32);
    return digest;
}

// Walks the output line by line. The test start <= size still visits a last line that has no
// newline: "a\nb" gives "a" (start 0), then "b" (start 2), and start 4 ends the loop.
result<std::string> platform_uuid_from_ioreg(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        if (line.find("IOPlatformUUID") != std::string_view::npos) {
            const std::size_t equals = line.rfind('=');
            const std::string_view value = equals == std::string_view::npos ? line : line.substr(equals + 1);
            // Only the first matching line counts. From ` "IOPlatformUUID" = "ABC"`, the text
            // after the last '=' is ` "ABC"`, which trims to ABC. A line without '=' is trimmed
            // whole.
            return std::string(
                trim_code_points(value, [](char32_t c) { return c == U'"' || is_white_space(c); }));
        }
        start = end + 1;
    }
    return fail(std::string(missing_platform_uuid));
}

}  // namespace hottelune::core
