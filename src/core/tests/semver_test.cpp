// SPDX-License-Identifier: MIT
#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

// Parses a version the test expects to be valid: a failed parse is recorded as a test failure
// naming the text, and a default-constructed version is returned so the caller can go on checking.
semantic_version version(const char* text) {
    auto parsed = parse_semantic_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(semantic_version{});
}

// The good list holds the largest 64-bit unsigned value as a major number and the bad list holds
// one above it, so the parser must refuse overflow rather than wrap. Leading zeros are refused in
// numeric parts and in numeric pre-release identifiers, but "0A" passes because it is
// alphanumeric.
TEST(SemanticVersion, ParsesOnlyStrictVersions) {
    for (const char* good :
         {"1.0.1", "0.0.0", "10.20.30", "1.1.2-prerelease+meta", "1.0.0-alpha.beta.1", "1.0.0-0A.is.legal",
          "1.0.0+0.build.1-rc.10000aaa-kk-0.1", "18446744073709551615.0.0", "1.0.0-x-y-z.--"}) {
        EXPECT_TRUE(parse_semantic_version(good)) << good;
    }
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01", "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.0-",
          "1.0.0+", "1.0.0-alpha..1", "1.0.0-01", "1.0.0-al$pha", "1.2.-3", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
    // A full parse splits the pre-release and build parts on dots into separate identifiers, with
    // "rc.1" giving "rc" and "1".
    const auto parsed = version("2.3.4-rc.1+build.7");
    EXPECT_EQ(parsed.major, 2U);
    EXPECT_EQ(parsed.minor, 3U);
    EXPECT_EQ(parsed.patch, 4U);
    EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "7"}));
}

// Build metadata takes part in this ordering: 1.0.0 ranks below 1.0.0+build.1, which ranks below
// 1.0.0+build.2. Numeric identifiers compare as numbers, so beta.2 ranks below beta.11.
TEST(SemanticVersion, OrdersByPrecedence) {
    // Each version ranks strictly above the one before it.
    const char* ascending[] = {"0.9.9",      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.0+build.1", "1.0.0+build.2", "1.0.1",
                               "1.1.0-rc.1", "1.1.0",         "1.10.0",        "2.0.0",
                               "10.0.0"};
    // Every pair is checked in both directions, so the 17 versions give 136 pairs and 272
    // comparisons.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
            EXPECT_EQ(compare_versions(version(ascending[i]), version(ascending[j])),
                      std::strong_ordering::less)
                << ascending[i] << " < " << ascending[j];
            EXPECT_EQ(compare_versions(version(ascending[j]), version(ascending[i])),
                      std::strong_ordering::greater)
                << ascending[j] << " > " << ascending[i];
        }
        EXPECT_EQ(compare_versions(version(ascending[i]), version(ascending[i])),
                  std::strong_ordering::equal);
    }
}

}  // namespace
}  // namespace hottelune::core
