// SPDX-License-Identifier: MIT
#include "core/content_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

namespace hottelune::core {
namespace {

// Directive name -> sources, as a browser would read the policy text.
std::map<std::string, std::string> directives(const std::string& policy) {
    // Keyed by directive name: emplace keeps the first entry, so a duplicate name makes the EXPECT
    // below fail instead of overwriting the earlier sources.
    std::map<std::string, std::string> found;
    std::size_t start = 0;
    // The loop is ended by the break after the last directive, not by this condition.
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        const std::string directive =
            policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // For a directive with no space, space is npos and space + 1 wraps to 0, so the value
        // becomes the whole directive.
        const std::size_t space = directive.find(' ');
        EXPECT_TRUE(found.emplace(directive.substr(0, space), directive.substr(space + 1)).second)
            << directive;
        if (end == std::string::npos) break;
        // Skips the two-character "; " separator.
        start = end + 2;
    }
    return found;
}

// With no digests, script-src is only 'self', and the API address given is added to connect-src
// and nowhere else. Comparing whole maps also catches any directive that is missing or extra.
TEST(content_policy, is_the_policy_of_the_interface) {
    const auto policy = directives(content_policy("https://api.example.org", {}));
    const std::map<std::string, std::string> expected{
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data:"},
        {"font-src", "'self' data:"},
        {"connect-src", "'self' https://api.example.org"},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
        {"form-action", "'self'"},
        {"frame-src", "'none'"},
    };
    EXPECT_EQ(policy, expected);
}

TEST(content_policy, lists_one_hash_source_per_inline_script) {
    // One all-zero digest and one holding the bytes 0 to 31. Each becomes a 'sha256-…' source in
    // the order given, separated by single spaces. 32 bytes encode to 44 base64 characters, the
    // last one '='.
    sha256_digest zeros{};
    sha256_digest counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    const std::vector<sha256_digest> digests{zeros, counting};
    // A loopback origin with a port is copied into connect-src exactly as written.
    const auto policy = directives(content_policy("http://127.0.0.1:8787", digests));
    EXPECT_EQ(policy.at("script-src"),
              "'self' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
              "'sha256-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8='");
    EXPECT_EQ(policy.at("connect-src"), "'self' http://127.0.0.1:8787");
    EXPECT_EQ(policy.at("default-src"), "'self'");
}

// The expected text uses the standard base64 alphabet with '+' and padding, not the URL-safe form.
TEST(base64_digest, writes_the_digest_as_browsers_do) {
    // SHA-256 of "alert(1)" and the source a browser asks for in its CSP violation report.
    const sha256_digest digest{0x6e, 0x11, 0xc7, 0x2f, 0x7c, 0xf6, 0xbc, 0x38, 0x31, 0x52, 0xdd,
                               0x16, 0xdd, 0xd5, 0x90, 0x3a, 0xba, 0x6b, 0xb1, 0xc9, 0x9d, 0x6b,
                               0x66, 0x39, 0xa4, 0xbb, 0x0b, 0x83, 0x81, 0x85, 0xfa, 0x92};
    // 32 bytes give 44 characters, with one '=' of padding.
    EXPECT_EQ(base64_digest(digest), "bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=");
}

}  // namespace
}  // namespace hottelune::core
