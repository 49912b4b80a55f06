// SPDX-License-Identifier: MIT
// Parameterised cases print their parameters into the test list, and CTest takes each printed
// case as the test's name: without a printer GoogleTest shows their raw bytes. case_text writes
// a text on one line, readable and short, for the PrintTo of a case.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace hottelune::core::test_support {

/// `text` in double quotes, printable ASCII as it is, every other byte as \xNN; a long text is
/// cut after its first 24 bytes and followed by its length, which keeps the names distinct.
inline std::string case_text(std::string_view text) {
    constexpr std::size_t shown_bytes = 24;
    std::string out = "\"";
    for (const char c : text.substr(0, text.size() > 2 * shown_bytes ? shown_bytes : text.size())) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    out += "\"";
    if (text.size() > 2 * shown_bytes) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace hottelune::core::test_support
