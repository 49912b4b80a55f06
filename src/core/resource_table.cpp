// SPDX-License-Identifier: MIT
#include "core/resource_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "core/lossy_utf8.hpp"

namespace hottelune::core {

// Binary search over entries that must be sorted in byte order, which string_view's < compares;
// lower_bound stops at the first path not below `path`, so anything but an exact match answers
// nullptr.
const resource_entry* resource_table::find(std::string_view path) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                               [](const resource_entry& e, std::string_view p) { return e.path < p; });
    if (it == m_entries.end() || it->path != path) return nullptr;
    return &*it;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is, as browsers decode it.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: a "%" among the last two characters is copied as
        // it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string request_key(std::string_view request_path) {
    std::string_view path = request_path;
    // Example: "/a%20b/?x=1" is cut to "/a%20b/", loses its trailing "/", decodes to "/a b" and
    // becomes key "a b". The "/" is dropped before decoding, so "/x%2F" keeps its decoded slash as
    // key "x/".
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string key = to_valid_utf8(percent_decode(path));
    if (key.starts_with('/')) key.erase(0, 1);
    if (key.empty()) key = "index.html";
    return key;
}

const resource_entry* resolve_request(const resource_table& table, std::string_view request_path) {
    const std::string key = request_key(request_path);
    // Tried in this order; "index.html" last means every request that matches nothing else gets
    // that entry.
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("index.html")}) {
        if (const resource_entry* entry = table.find(candidate)) return entry;
    }
    return nullptr;
}

result<std::string> expand(const resource_entry& entry) {
    std::string out(entry.size, '\0');
    // In-out: the buffer's room goes in, the number of bytes written comes out.
    std::size_t decoded = entry.size;
    // Decompressing into a buffer of the recorded size also refuses a stream that would grow
    // beyond it.
    const auto status = BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream that ends short of the recorded size fails here too, not only a damaged one.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        return failure{"damaged resource: " + std::string(entry.path)};
    }
    return out;
}

}  // namespace hottelune::core
