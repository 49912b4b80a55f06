// SPDX-License-Identifier: MIT
// Guarding against JSON nested so deep that copying or printing it (both recursive in
// nlohmann::json) would overflow the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace hottelune::core {

/// How deep arrays and objects nest in a JSON text, strings skipped. Meant to be read before
/// parsing text from outside; malformed text gives a number too, the parser refuses it later.
std::size_t json_nesting_depth(std::string_view text) noexcept;

}  // namespace hottelune::core
