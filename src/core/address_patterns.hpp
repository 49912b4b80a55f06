// SPDX-License-Identifier: MIT
// The addresses `open_external` may hand to the system: one pattern per allowed base URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/url_parts.hpp"

namespace hottelune::core {

/// "{base}/*": any address on the base's scheme, host and port, with any path, query or fragment.
class address_pattern {
public:
    /// Fails when `base_url` is not an absolute http(s) address with a host.
    static result<address_pattern> from_base_url(std::string_view base_url);

    [[nodiscard]] bool matches(const url_parts& address) const;
    [[nodiscard]] const std::string& base() const noexcept { return m_base; }

private:
    std::string m_base;
    url_parts m_parts;
};

/// Checks `address` against `patterns`. Allowed: the address as parsed, ready to be handed to the
/// system (so that what is opened is exactly what was checked). Refused: a text saying why.
result<std::string> allowed_external_address(const std::vector<address_pattern>& patterns,
                                             std::string_view address);

}  // namespace hottelune::core
