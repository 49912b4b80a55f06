// SPDX-License-Identifier: MIT
// Turning bytes from outside (uname, program output, request paths) into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace hottelune::core {

/// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with U+FFFD (the practice of
/// the Unicode Standard, chapter 3, that browsers follow too). Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

/// Removes from both ends every code point of `text` (valid UTF-8) for which `drop` answers true.
template <typename Predicate>
std::string_view trim_code_points(std::string_view text, Predicate drop);

/// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point) noexcept;

namespace detail {
/// Decodes the code point starting at `at` in valid UTF-8 and gives its length in bytes.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) noexcept;
/// Length in bytes of the code point ending just before `end` in valid UTF-8.
std::size_t length_before(std::string_view text, std::size_t end) noexcept;
}  // namespace detail

template <typename Predicate>
std::string_view trim_code_points(std::string_view text, Predicate drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!drop(detail::decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = detail::length_before(text, end);
        std::size_t decoded = 0;
        if (!drop(detail::decode_at(text, end - length, decoded))) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace hottelune::core
