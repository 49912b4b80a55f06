// SPDX-License-Identifier: MIT
// Semantic versions (semver.org 2.0.0) and their precedence, for the update check.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hottelune::core {

struct semantic_version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  ///< dot-separated identifiers after "-"
    std::vector<std::string> build;        ///< dot-separated identifiers after "+"
};

/// Parses "major.minor.patch[-pre.release][+build]" strictly: no leading zeros in numbers, no
/// empty identifiers, no "v" prefix, no surrounding spaces.
std::optional<semantic_version> parse_semantic_version(std::string_view text);

/// Orders by major, minor, patch, then pre-release (a version without one ranks higher;
/// numeric identifiers compare as numbers and below alphanumeric ones; a longer list ranks
/// higher when the shorter is its prefix), then build metadata the same way, where a version
/// without build metadata ranks lower.
std::strong_ordering compare_versions(const semantic_version& a, const semantic_version& b);

}  // namespace hottelune::core
