// SPDX-License-Identifier: MIT
#include "html_scripts.hpp"

#include <cctype>

namespace hottelune::resgen {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text side is lowered, so prefix must already be lowercase; at must not exceed
// text.size(), because the unsigned subtraction would wrap.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

// Tries every start from from onward and answers the first case-insensitive match, or npos.
std::size_t find_ci(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ci(text, i, needle)) return i;
    }
    return std::string_view::npos;
}

// HTML's whitespace set, which unlike std::isspace leaves out vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from just after its name; answers the position after
// the closing ">" (npos when the tag never closes) and whether a src attribute was present.
std::size_t read_attributes(std::string_view html, std::size_t i, bool& has_src) {
    has_src = false;
    while (i < html.size()) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) break;
        if (html[i] == '>') return i + 1;
        const std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
            ++i;
        // Lowered so SRC, Src and src all mark an external script.
        std::string name(html.substr(name_start, i - name_start));
        for (char& c : name) c = lower(c);
        if (name == "src") has_src = true;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            // A quoted value is skipped to its matching quote, so a '>' inside it, as in title="a
            // > b", does not close the tag; an unquoted value stops at whitespace or '>'.
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i];
                const std::size_t end = html.find(quote, i + 1);
                if (end == std::string_view::npos) return std::string_view::npos;
                i = end + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        // A whole comment is jumped over so a script written inside it is not reported; an
        // unclosed comment ends the scan.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        // "<script" is 7 characters; the next one must be whitespace, '>', '/' or the end, so
        // "<scripts>" (an 's' at offset 7) is passed over.
        const std::size_t after_name = i + 7;
        if (!starts_with_ci(html, i, "<script") || (after_name < html.size() && !is_space(html[after_name]) &&
                                                    html[after_name] != '>' && html[after_name] != '/')) {
            ++i;
            continue;
        }
        bool has_src = false;
        const std::size_t body = read_attributes(html, after_name, has_src);
        if (body == std::string_view::npos) break;
        // The body ends at the first "</script" in any case, whatever the script text contains, so
        // "<p>" or "a<b" inside it does not end it early.
        const std::size_t end = find_ci(html, body, "</script");
        if (end == std::string_view::npos) break;
        // An empty script still yields an empty view, so "<script></script>" counts as one.
        if (!has_src) scripts.push_back(html.substr(body, end - body));
        // Moves past the 8 characters of "</script"; the remaining '>' is skipped by the next
        // find.
        i = end + 8;
    }
    return scripts;
}

}  // namespace hottelune::resgen
