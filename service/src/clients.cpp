// SPDX-License-Identifier: MIT
#include "clients.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <optional>

namespace hottelune::service {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> parse(const std::string& text) {
    boost::system::error_code error;
    auto address = ip::make_address(text, error);
    if (error) return std::nullopt;
    // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d: they are the IPv4 client.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// Cuts spaces and tabs at both ends; text that is all blank gives the empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string client_of(const std::string& text) {
    const auto address = parse(text);
    if (!address) return {};
    if (address->is_v4()) return address->to_string();
    // Keeps the first 8 bytes (64 bits) and zeroes the rest, so 2001:db8:1:2::5 and
    // 2001:db8:1:2:ffff::1 both give "2001:db8:1:2::/64".
    auto bytes = address->to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
}

std::string normal_address(const std::string& text) {
    const auto address = parse(text);
    return address ? address->to_string() : std::string();
}

std::string request_address(const std::string& peer, const std::string& forwarded,
                            const std::set<std::string>& trusted_proxies) {
    // The peer is normalised before the lookup, so a mapped IPv4 peer matches its plain IPv4
    // entry; a header sent by any other peer is ignored.
    if (forwarded.empty() || !trusted_proxies.contains(normal_address(peer))) return peer;
    const auto comma = forwarded.rfind(',');
    const std::string last =
        normal_address(trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1)));
    // A proxy that sent something else than an address: the request is the proxy's own.
    return last.empty() ? peer : last;
}

}  // namespace hottelune::service
