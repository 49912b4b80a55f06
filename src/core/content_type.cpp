// SPDX-License-Identifier: MIT
#include "core/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace hottelune::core {

namespace {

// Takes the part after the last slash, then the text after its last dot, lower-cased:
// "css/Main.CSS" gives "css", "v1.2/readme" gives "" because dots in folder names are ignored, and
// "archive." gives "".
std::string extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter keeps std::tolower defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Searched in order by plain equality; the array size must match the number of rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kinds{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"webp", "image/webp"},
    {"txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const std::string ext = extension_of(path);
    for (const auto& [known, type] : kinds) {
        if (ext == known) return type;
    }
    // Any path without a listed extension, including one with no extension at all, is served as
    // generic bytes.
    return "application/octet-stream";
}

// Matches the same two extensions that map to text/html in the table above.
bool is_html(std::string_view path) {
    const std::string ext = extension_of(path);
    return ext == "html" || ext == "htm";
}

}  // namespace hottelune::core
