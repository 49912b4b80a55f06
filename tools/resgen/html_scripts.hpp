// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hottelune::resgen {

/// The exact text of every inline script element (a <script> without a src attribute) of an
/// HTML document, in document order. Comments are skipped. This is what a CSP hash covers.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace hottelune::resgen
