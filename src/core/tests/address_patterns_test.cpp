// SPDX-License-Identifier: MIT
#include "core/address_patterns.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

std::vector<address_pattern> patterns() {
    std::vector<address_pattern> list;
    for (const char* base : {"https://ostrevo.fr", "http://127.0.0.1:8787"}) {
        auto pattern = address_pattern::from_base_url(base);
        EXPECT_TRUE(pattern) << base;
        if (pattern) list.push_back(std::move(pattern).value());
    }
    return list;
}

struct address_case {
    const char* address;
    const char* opened;  // nullptr: refused
};

TEST(AllowedExternalAddress, OpensOnlyAddressesOnAPatternsSchemeHostAndPort) {
    const address_case cases[] = {
        {"https://ostrevo.fr/telechargement/hottelune?platform=mac",
         "https://ostrevo.fr/telechargement/hottelune?platform=mac"},
        {"https://ostrevo.fr", "https://ostrevo.fr/"},
        {"https://ostrevo.fr/a#fragment", "https://ostrevo.fr/a#fragment"},
        {"https://ostrevo.fr:443/a", "https://ostrevo.fr:443/a"},  // the default port, written out
        {"HTTPS://OSTREVO.FR/a", "https://OSTREVO.FR/a"},          // same host in another letter case
        {"https://ostrevo%2efr/a", "https://ostrevo.fr/a"},        // decoded once, then compared
        {"http://127.0.0.1:8787/organisateur", "http://127.0.0.1:8787/organisateur"},
        {"http://ostrevo.fr/telechargement/hottelune", nullptr},  // http instead of https
        {"https://evil.example/", nullptr},
        {"https://ostrevo.fr@evil.example/", nullptr},  // user information, other host
        {"https://ostrevo.fr\\@evil.example/", nullptr},
        {"https://user:secret@ostrevo.fr/", nullptr},  // user information, same host
        {"https://:secret@ostrevo.fr/", nullptr},
        {"https://ostrevo.fr.evil.example/", nullptr},
        {"https://evil.example/https://ostrevo.fr/", nullptr},
        {"https://ostrevo.fr./", nullptr},
        {"https://ostrevo.fr:8443/", nullptr},
        {"http://127.0.0.1/", nullptr},
        {"http://127.0.0.1:8788/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"mailto:contact@ostrevo.fr", nullptr},
        {"tel:+33100000000", nullptr},
        {"hottelune://app/", nullptr},  // the application's own scheme
        {"//ostrevo.fr/a", nullptr},
        {"ostrevo.fr/a", nullptr},
        {" https://ostrevo.fr/", nullptr},
        {"https://ostrevo.fr/a b", nullptr},
        {"", nullptr},
    };
    const auto list = patterns();
    for (const auto& c : cases) {
        const auto allowed = allowed_external_address(list, c.address);
        if (c.opened == nullptr) {
            ASSERT_FALSE(allowed) << c.address << " was allowed as " << allowed.value();
            EXPECT_NE(allowed.error().find("not allowed"), std::string::npos);
        } else {
            ASSERT_TRUE(allowed) << c.address << ": " << allowed.error();
            EXPECT_EQ(allowed.value(), c.opened);
        }
    }
}

TEST(AllowedExternalAddress, AnEmbeddedNulNeverCutsTheAddressShort) {
    EXPECT_FALSE(allowed_external_address(patterns(), std::string("https://ostrevo.fr\0.evil.example/", 33)));
}

TEST(AddressPattern, RefusesBasesThatAreNotWebOrigins) {
    for (const char* base :
         {"", "ostrevo.fr", "ftp://ostrevo.fr", "https://user@ostrevo.fr", "mailto:a@b.fr"}) {
        EXPECT_FALSE(address_pattern::from_base_url(base)) << base;
    }
}

}  // namespace
}  // namespace hottelune::core
