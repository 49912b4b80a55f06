// SPDX-License-Identifier: MIT
#include "core/navigation_policy.hpp"

namespace hottelune::core {

// The app origin passes through also_show, so it meets the same scheme-and-host check; the first
// external base that address_pattern refuses fails the whole policy with that pattern's error.
result<navigation_policy> navigation_policy::create(std::string_view app_origin,
                                                    const std::vector<std::string>& external_bases) {
    navigation_policy policy;
    if (const status added = policy.also_show(app_origin); !added) return fail(added.error());
    for (const std::string& base : external_bases) {
        auto pattern = address_pattern::from_base_url(base);
        if (!pattern) return fail(pattern.error());
        policy.m_external.push_back(std::move(pattern).value());
    }
    return policy;
}

status navigation_policy::also_show(std::string_view origin) {
    auto parsed = parse_url(origin, true);
    if (!parsed || parsed.value().host.empty()) return fail("invalid origin " + std::string(origin));
    m_shown.push_back(std::move(parsed).value());
    return {};
}

// Matches when scheme, host and port equal those of any shown origin; an address with user
// information is never shown, even on a matching origin.
bool navigation_policy::shown(const url_parts& address) const {
    // Same comparison as the bridge's: the host keeps its letter case, as the view's origins do.
    for (const url_parts& origin : m_shown) {
        if (!address.has_user_info && address.scheme == origin.scheme && address.host == origin.host &&
            address.port == origin.port) {
            return true;
        }
    }
    return false;
}

// An unparsable address is ignored. A new-window request skips the shown check, so even the app's
// own address can only go to the browser, and only if allowed_external_address accepts it.
navigation_decision navigation_policy::decide(std::string_view address, navigation_kind kind) const {
    auto parsed = parse_url(address, true);
    if (!parsed) return navigation_decision::ignore;
    if (kind != navigation_kind::new_window && shown(parsed.value())) return navigation_decision::show;
    if (allowed_external_address(m_external, address)) return navigation_decision::open_in_browser;
    return navigation_decision::ignore;
}

}  // namespace hottelune::core
