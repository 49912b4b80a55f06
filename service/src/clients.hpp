// SPDX-License-Identifier: MIT
// Who a request comes from, as the limits count it: one IPv4 address, or one IPv6 network of
// 64 bits (a subscriber is given a whole /64 and can take any address in it at will).
#pragma once

#include <set>
#include <string>

namespace hottelune::service {

/**
 * The client that an address names when counting: an IPv4 address as it is (also when written
 * as an IPv4-mapped IPv6 address), an IPv6 address as its /64 network, such as
 * "2001:db8:1:2::/64". Empty when the text is no IP address.
 */
std::string client_of(const std::string& address);

/** The address in its usual written form, or empty when the text is no IP address. */
std::string normal_address(const std::string& address);

/**
 * The address a request comes from. It is the connection's peer, unless the peer is one of the
 * trusted proxies and sent the proxy's header: then it is the last address of that header (the
 * one the proxy added; those before it are whatever the client claimed).
 */
std::string request_address(const std::string& peer, const std::string& forwarded,
                            const std::set<std::string>& trusted_proxies);

}  // namespace hottelune::service
