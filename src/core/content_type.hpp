// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace hottelune::core {

/// The content type served for a file, from the extension of its path (case-insensitive).
/// Texts carry "; charset=utf-8"; an unknown kind is "application/octet-stream".
std::string_view content_type_for(std::string_view path);

/// Whether the path names an HTML document, which is served with the content policy.
bool is_html(std::string_view path);

}  // namespace hottelune::core
