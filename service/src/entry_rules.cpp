// SPDX-License-Identifier: MIT
#include "entry_rules.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace hottelune::service {
namespace {

// True when c lies within one of the closed ranges [first, last] of the table.
template <std::size_t N>
bool in(const std::array<contract::Range, N>& ranges, char32_t c) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const contract::Range& range) { return c >= range.first && c <= range.last; });
}

bool is_white_space(char32_t c) { return in(contract::white_space, c); }

// Shows nothing or turns the direction of the text; white space is not counted among them.
bool is_invisible(char32_t c) { return in(contract::invisible, c) && !is_white_space(c); }

// A character that is neither the contract's white space nor in its table of excluded address
// characters.
bool is_address_character(char32_t c) { return !is_white_space(c) && !in(contract::address_excluded, c); }

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// One decoded character and the bytes it spans.
struct decoded_character {
    char32_t code;
    std::size_t from;
    std::size_t to;
};

// The characters of a UTF-8 text; a malformed sequence is read as U+FFFD (the JSON parser has
// already refused malformed text in every request).
std::vector<decoded_character> decode(std::string_view text) {
    std::vector<decoded_character> out;
    // At most one character per byte, so the vector never grows again.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length follows from the lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
        // and above 4; a continuation byte 10xxxxxx as lead gives 0, a malformed start.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        // The lead byte's own payload bits; each continuation byte then adds six more below.
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1f
                        : length == 3 ? lead & 0x0f
                                      : lead & 0x07;
        // A sequence cut short by the end of the text is not whole either.
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) whole = false;
            code = (code << 6) | (next & 0x3f);
        }
        // Only the one bad byte is replaced and decoding resumes at the next byte: 0xC3 followed
        // by 'a' gives U+FFFD, then 'a'.
        if (!whole) {
            out.push_back({0xfffd, i, i + 1});
            ++i;
            continue;
        }
        out.push_back({code, i, i + length});
        i += length;
    }
    return out;
}

// [first, last) of the characters without white space at either end.
std::pair<std::size_t, std::size_t> trimmed(const std::vector<decoded_character>& characters) {
    // Works on decoded characters with the contract's white-space table, so white space beyond
    // ASCII is trimmed as well.
    std::size_t first = 0, last = characters.size();
    while (first < last && is_white_space(characters[first].code)) ++first;
    while (last > first && is_white_space(characters[last - 1].code)) --last;
    return {first, last};
}

}  // namespace

// Counts each byte that is not 10xxxxxx: "é" (C3 A9) counts 1, "ab" counts 2.
std::size_t code_point_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trim_white_space(std::string_view utf8) {
    const auto characters = decode(utf8);
    const auto [first, last] = trimmed(characters);
    if (first == last) return {};
    // The slice is cut from the original bytes by the from and to offsets, so everything between
    // the ends is kept byte for byte, also a byte that decode read as U+FFFD.
    return std::string(utf8.substr(characters[first].from, characters[last - 1].to - characters[first].from));
}

bool is_mail_address(std::string_view utf8) {
    const auto all = decode(utf8);
    const auto [first, last] = trimmed(all);
    // Only the ends are trimmed; white space inside remains and is refused below as no address
    // character.
    const std::span<const decoded_character> address(all.data() + first, last - first);
    // Looks like another address while being a different one.
    if (std::any_of(address.begin(), address.end(),
                    [](const decoded_character& c) { return is_invisible(c.code); }))
        return false;
    // at is the position of the first '@'; 0 means nothing before it and address.size() means
    // there is none.
    std::size_t at = 0;
    while (at < address.size() && address[at].code != U'@') ++at;
    if (at < 1 || at == address.size()) return false;
    std::size_t last_dot = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i == at) continue;
        if (!is_address_character(address[i].code)) return false;  // also refuses a second at sign
        // Only the last full stop after the at sign is kept; when there is none, last_dot stays 0.
        if (address[i].code == U'.' && i > at) last_dot = i;
    }
    if (last_dot < at + 2 || address.size() - last_dot - 1 < 2) return false;
    return std::all_of(address.begin() + static_cast<std::ptrdiff_t>(last_dot) + 1, address.end(),
                       [](const decoded_character& c) { return is_ascii_letter(c.code); });
}

// Unlike is_invisible, this does not spare the white space listed in the invisible table.
bool is_identifier(std::string_view utf8) {
    const auto characters = decode(utf8);
    return std::none_of(characters.begin(), characters.end(),
                        [](const decoded_character& c) { return in(contract::invisible, c.code); });
}

std::string clean_name(std::string_view utf8) {
    std::vector<decoded_character> kept;
    for (const auto& c : decode(utf8)) {
        // Visible characters, white space and the invisible characters the contract keeps in names
        // stay; other invisible ones go.
        if (!is_invisible(c.code) || in(contract::kept_in_names, c.code)) kept.push_back(c);
    }
    // A joiner joins two characters of the name: at either end it joins nothing.
    std::size_t first = 0, last = kept.size();
    // Both white space and kept joiners are cut at either end, so a joiner next to a trailing
    // space goes along with it.
    const auto loose = [](char32_t c) { return is_white_space(c) || in(contract::kept_in_names, c); };
    while (first < last && loose(kept[first].code)) ++first;
    while (last > first && loose(kept[last - 1].code)) --last;
    std::string out;
    // The kept characters are copied from the original bytes, unchanged.
    for (std::size_t i = first; i < last; ++i) out += utf8.substr(kept[i].from, kept[i].to - kept[i].from);
    return out;
}

// Each ICU call is made twice: first with no buffer to learn the length, then into a buffer of
// that size; any failure returns the trimmed text unlowered.
std::string lower_address(std::string_view utf8) {
    const std::string text = trim_white_space(utf8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    // The sizing call leaves an overflow status, hence the reset before each filling call.
    u_strFromUTF8(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), &status);
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return text;
    // The root locale: the Unicode default full case mapping, as toLowerCase() in the interface.
    status = U_ZERO_ERROR;
    // The length can change with the full mapping: U+0130 lowers to "i" plus U+0307, two code
    // units from one.
    const int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "", &status);
    std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
    if (U_FAILURE(status)) return text;
    status = U_ZERO_ERROR;
    int32_t out_length = 0;
    u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
    std::string out(static_cast<std::size_t>(out_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_length, nullptr, lower.data(), lower_length, &status);
    return U_FAILURE(status) ? text : out;
}

}  // namespace hottelune::service

namespace hottelune::contract {

// Refuses when the member is missing or not a string, has more than limit code points, breaks the
// rule of its kind, or is blank when required; out is written only when every check passes, and
// with the text untrimmed.
bool read_text(const nlohmann::json& object, std::string_view name, Kind kind, std::size_t limit,
               bool required, std::string& out) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return false;
    const auto& text = found->get_ref<const std::string&>();
    if (service::code_point_count(text) > limit) return false;
    if (kind == Kind::address && !service::is_mail_address(text)) return false;
    if (kind == Kind::identifier && !service::is_identifier(text)) return false;
    if (required && service::trim_white_space(text).empty()) return false;
    out = text;
    return true;
}

bool read_integer(const nlohmann::json& object, std::string_view name, std::int64_t& out) {
    const auto found = object.find(name);
    // An integer beyond 64 bits is read by the parser as a float, and refused with it.
    if (found == object.end() || !found->is_number_integer()) return false;
    // An unsigned value above the int64_t maximum, such as 9223372036854775808, is refused rather
    // than read as a negative number.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return false;
    out = found->get<std::int64_t>();
    return true;
}

// Only a JSON boolean passes: the string "true" or the number 1 is refused.
bool read_boolean(const nlohmann::json& object, std::string_view name, bool& out) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
}

}  // namespace hottelune::contract
