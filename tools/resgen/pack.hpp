// SPDX-License-Identifier: MIT
// Packs a build output directory into the C++ source of a resource table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/resource_table.hpp"
#include "core/result.hpp"

namespace hottelune::resgen {

struct packed_file {
    std::string path;  ///< relative, "/" separators, no leading "/"
    std::string compressed;
    std::size_t size = 0;
    std::vector<core::sha256_digest> script_digests;
};

/// SHA-256 of a text.
core::sha256_digest sha256(std::string_view text);

/// Every regular file under root, sorted by path, each Brotli-compressed; HTML files with the
/// digests of their inline scripts. Files whose names begin with "._" (file-system metadata
/// some machines leave behind) are left out.
core::result<std::vector<packed_file>> pack_directory(const std::filesystem::path& root);

/// C++ source defining `const hottelune::core::resource_table& hottelune::generated::NAME()`.
std::string table_source(const std::vector<packed_file>& files, std::string_view name);

}  // namespace hottelune::resgen
