// SPDX-License-Identifier: MIT
#include "core/address_patterns.hpp"

#include <algorithm>
#include <cctype>

namespace hottelune::core {

namespace {

// Folds the host's letter case so that "Example.ORG" and "example.org" compare equal; the cast to
// unsigned char keeps bytes above 127 valid arguments for std::tolower.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

result<address_pattern> address_pattern::from_base_url(std::string_view base_url) {
    auto parsed = parse_url(base_url);
    if (!parsed) return fail("invalid base address " + std::string(base_url) + ": " + parsed.error());
    url_parts parts = std::move(parsed).value();
    if ((parts.scheme != "https" && parts.scheme != "http") || parts.host.empty() || parts.has_user_info) {
        return fail("invalid base address " + std::string(base_url));
    }
    // The host is folded once when the pattern is built, so matches() folds only the candidate's
    // host.
    parts.host = lower_ascii(parts.host);
    address_pattern pattern;
    pattern.m_base = std::string(base_url);
    pattern.m_parts = std::move(parts);
    return pattern;
}

// Scheme and port must be equal as parsed and the host equal after folding; path, query and
// fragment are never looked at. A candidate carrying user information never matches.
bool address_pattern::matches(const url_parts& address) const {
    return !address.has_user_info && address.scheme == m_parts.scheme &&
           lower_ascii(address.host) == m_parts.host && address.port == m_parts.port;
}

result<std::string> allowed_external_address(const std::vector<address_pattern>& patterns,
                                             std::string_view address) {
    const std::string refused = "address not allowed: " + std::string(address);
    // An empty pattern list, or an address the parser rejects, always ends in the same refusal
    // text.
    auto parsed = parse_url(address);
    if (!parsed) return fail(refused);
    for (const address_pattern& pattern : patterns) {
        // The first matching pattern wins, and the parser's normalized form is returned rather
        // than the caller's text.
        if (pattern.matches(parsed.value())) return parsed.value().normalized;
    }
    return fail(refused);
}

}  // namespace hottelune::core
