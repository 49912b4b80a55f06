// SPDX-License-Identifier: MIT
// One parse of an address with libcurl's URL parser (RFC 3986), for the checks that compare
// scheme, host and port: comparing parsed parts, never text prefixes.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace hottelune::core {

struct url_parts {
    std::string scheme;  ///< lower case
    std::string host;    ///< as written, percent-decoded; empty when the address has none
    std::string port;    ///< explicit or the scheme's default; empty when neither exists
    bool has_user_info = false;
    std::string normalized;  ///< the whole address as the parser understood it
};

/// Parses `address`. Only schemes the parser knows (http, https, ftp, file, ...) are accepted
/// unless `any_scheme` is set, in which case "scheme://host/..." of any scheme parses too.
result<url_parts> parse_url(std::string_view address, bool any_scheme = false);

}  // namespace hottelune::core
