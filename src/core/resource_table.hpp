// SPDX-License-Identifier: MIT
// The packaged interface: a read-only table, generated at build time by tools/resgen, of
// Brotli-compressed files keyed by their path, and the rules that map a request to an entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace hottelune::core {

using sha256_digest = std::array<std::uint8_t, 32>;

struct resource_entry {
    /// Path inside the build output with "/" separators and no leading "/" ("index.html").
    std::string_view path;
    /// The Brotli stream of the file.
    const std::uint8_t* compressed;
    std::size_t compressed_size;
    /// Size of the file once expanded.
    std::size_t size;
    /// For HTML entries: SHA-256 of the text of each inline script element, in document order.
    std::span<const sha256_digest> script_digests;
};

/// Entries sorted by path (byte order), as the generator writes them.
class resource_table {
public:
    constexpr resource_table() = default;
    constexpr explicit resource_table(std::span<const resource_entry> entries) : m_entries(entries) {}

    /// The entry stored under exactly this path, or nullptr.
    const resource_entry* find(std::string_view path) const;
    std::span<const resource_entry> entries() const { return m_entries; }

private:
    std::span<const resource_entry> m_entries;
};

/// Turns a request path into a table key: query and fragment cut off, one trailing "/" dropped,
/// percent-decoded as UTF-8 (invalid sequences become U+FFFD), one leading "/" dropped;
/// nothing left means "index.html".
std::string request_key(std::string_view request_path);

/// The entry that answers a request path: the key itself, then the key followed by ".html",
/// then by "/index.html", then "index.html". Only a table without "index.html" answers nullptr.
const resource_entry* resolve_request(const resource_table& table, std::string_view request_path);

/// Expands an entry's bytes. Fails when the stored stream is damaged or has the wrong size.
result<std::string> expand(const resource_entry& entry);

}  // namespace hottelune::core
