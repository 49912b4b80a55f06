// SPDX-License-Identifier: MIT
#include "core/lossy_utf8.hpp"

namespace hottelune::core {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Inclusive range test on bytes taken as unsigned, so bytes from 0x80 up compare by value rather
// than as negative chars.
bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
    return byte >= low && byte <= high;
}

}  // namespace

// One pass: ASCII and each well-formed sequence are copied byte for byte and anything else becomes
// the replacement bytes, so the output grows only where a replacement is longer than what it
// replaces.
std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++at;
            continue;
        }
        // The range allowed for the second byte depends on the lead byte: it is what rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        // Default continuation range; the branches below narrow only the second byte's bounds, and
        // later bytes always take this full range.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3, low = 0xA0;
        } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3, high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4, low = 0x90;
        } else if (in(lead, 0xF1, 0xF3)) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4, high = 0x8F;
        }
        // No branch took it: a continuation byte, 0xC0, 0xC1 or 0xF5 and above cannot start a
        // sequence, so that single byte is replaced and the next byte is tried.
        if (length == 0) {
            out += replacement;
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        bool complete = true;
        // On exit `next` is just past a complete sequence, or on the missing or failing byte.
        // Example: E2 82 41 needs three bytes; 82 fits, 41 does not, so E2 82 become one
        // replacement and 41 is then copied as ASCII.
        for (std::size_t i = 1; i < length; ++i, ++next) {
            if (next >= bytes.size()) {
                complete = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(bytes[next]);
            const bool fits = i == 1 ? in(byte, low, high) : in(byte, 0x80, 0xBF);
            if (!fits) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(at, length));
        } else {
            // One replacement for the maximal subpart; decoding resumes at the offending byte.
            out += replacement;
        }
        at = next;
    }
    return out;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace detail {

// The length comes from the lead byte alone and continuation bits are not checked, hence the
// valid-UTF-8 precondition; a sequence cut off by the end of the text yields its lead byte with
// length 1.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) {
        length = 1;
        return lead;
    }
    char32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return code;
}

// Steps back over at most three continuation bytes to the lead byte. Example: for bytes 61 E2 82
// AC and end 4, start moves 3, 2, 1 and stops on E2, giving 3.
std::size_t length_before(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
        --start;
    }
    return end - start;
}

}  // namespace detail

}  // namespace hottelune::core
