// SPDX-License-Identifier: MIT
// The Content-Security-Policy sent with every HTML document of the packaged interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/resource_table.hpp"

namespace hottelune::core {

/// The policy text for a document whose inline scripts have these digests: each digest becomes
/// one 'sha256-…' source of script-src; connect-src names the service base URL.
std::string content_policy(std::string_view service_url, std::span<const sha256_digest> script_digests);

/// Standard Base64 (with padding) of a digest, as CSP hash sources write it.
std::string base64_digest(const sha256_digest& digest);

}  // namespace hottelune::core
