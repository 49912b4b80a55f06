// SPDX-License-Identifier: MIT
#include "core/resource_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/tests/case_text.hpp"
#include "core/tests/table_fixture.hpp"

namespace hottelune::core {
namespace {

using test_support::case_text;
using test_support::table_fixture;

// The fixture is a function-local static, built on first use and shared by every test in this
// file. Its entries cover an accented name, the replacement-character name, a name with a space,
// an empty file, and nested paths. The woff2 content is built with an explicit length of 6 so its
// embedded zero bytes are kept.
const table_fixture& interface_files() {
    static const table_fixture fixture({
        {"index.html", "<!doctype html><title>doc</title>"},
        {"200.html", "<!doctype html><title>200</title>"},
        {"logo.png", "\x89PNG\r\n\x1a\n"},
        {"assets/index-abc.js", "console.log(1)"},
        {"assets/inter-latin-wght-normal.woff2", std::string("wOF2\0\0", 6)},
        {"about.html", "about"},
        {"guide/index.html", "guide"},
        {"caf\xC3\xA9.txt", "accented"},
        {"\xEF\xBF\xBD.txt", "replacement"},
        {"a b.txt", "space"},
        {"empty.txt", ""},
    });
    return fixture;
}

struct resolve_case {
    std::string request;
    std::string served;
};

// GoogleTest picks up this PrintTo to describe a failing parameter, passing both texts through
// `case_text`.
void PrintTo(const resolve_case& c, std::ostream* os) {
    *os << case_text(c.request) << " serves " << case_text(c.served);
}

class resolve_request_test : public ::testing::TestWithParam<resolve_case> {};

TEST_P(resolve_request_test, serves_the_expected_entry) {
    const resolve_case& c = GetParam();
    const resource_entry* entry = resolve_request(interface_files().table(), c.request);
    // ASSERT stops the test before the null pointer would be dereferenced.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, c.served);
}

// Lookup is case-sensitive ("/LOGO.PNG" falls back). "%2E" decodes to "." and so reaches logo.png,
// while "%2F" decodes to "/" and gives a key that is not in the table. "/logo.png//" falls back
// because dropping one slash leaves "logo.png/". Requests of tens of thousands of bytes must still
// come back as the document.
INSTANTIATE_TEST_SUITE_P(
    paths, resolve_request_test,
    ::testing::Values(
        // The root and the document itself.
        resolve_case{"/", "index.html"}, resolve_case{"", "index.html"},
        resolve_case{"/index.html", "index.html"}, resolve_case{"/200.html", "200.html"},
        // Files; query and fragment are not part of the path.
        resolve_case{"/logo.png", "logo.png"}, resolve_case{"/logo.png?v=2", "logo.png"},
        resolve_case{"/logo.png#top", "logo.png"}, resolve_case{"/logo.png?a=/x#y?z", "logo.png"},
        resolve_case{"/assets/index-abc.js", "assets/index-abc.js"},
        resolve_case{"/assets/inter-latin-wght-normal.woff2", "assets/inter-latin-wght-normal.woff2"},
        // One trailing "/" is dropped, not two.
        resolve_case{"/logo.png/", "logo.png"}, resolve_case{"/logo.png//", "index.html"},
        // The ".html" and "/index.html" fallbacks.
        resolve_case{"/about", "about.html"}, resolve_case{"/about/", "about.html"},
        resolve_case{"/guide", "guide/index.html"}, resolve_case{"/guide/", "guide/index.html"},
        // In-application addresses and unknown files load the document.
        resolve_case{"/groupe/abc", "index.html"}, resolve_case{"/organisateur", "index.html"},
        resolve_case{"/assets/missing-123.js", "index.html"}, resolve_case{"/LOGO.PNG", "index.html"},
        // Percent-decoding as UTF-8, invalid sequences as U+FFFD.
        resolve_case{"/caf%C3%A9.txt", "caf\xC3\xA9.txt"}, resolve_case{"/caf%c3%a9.txt", "caf\xC3\xA9.txt"},
        resolve_case{"/a%20b.txt", "a b.txt"}, resolve_case{"/%FF.txt", "\xEF\xBF\xBD.txt"},
        resolve_case{"/%C3.txt", "\xEF\xBF\xBD.txt"}, resolve_case{"/%ED%A0%80.txt", "index.html"},
        resolve_case{"/%2Flogo.png", "index.html"}, resolve_case{"/%zzlogo.png", "index.html"},
        resolve_case{"/logo%2Epng", "logo.png"}, resolve_case{"/%00", "index.html"},
        resolve_case{"/empty.txt", "empty.txt"},
        // Nothing outside the table can be named: dot segments are mere text in a key.
        resolve_case{"/../../etc/passwd", "index.html"},
        resolve_case{"/%2e%2e/%2e%2e/etc/passwd", "index.html"},
        resolve_case{"/assets/../logo.png", "index.html"},
        resolve_case{"/..%2F..%2Fetc%2Fpasswd", "index.html"},
        resolve_case{std::string(100000, 'a'), "index.html"},
        resolve_case{"/" + std::string(50000, '%'), "index.html"},
        resolve_case{"/" + std::string(30000, '\xFF'), "index.html"}));

// Pairs a raw request with the table key `request_key` must derive from it.
struct key_case {
    std::string request;
    std::string key;
};

void PrintTo(const key_case& c, std::ostream* os) {
    *os << case_text(c.request) << " is " << case_text(c.key);
}

class request_key_test : public ::testing::TestWithParam<key_case> {};

TEST_P(request_key_test, decodes_the_path) { EXPECT_EQ(request_key(GetParam().request), GetParam().key); }

// "///" gives "/", and "//" gives index.html: one leading and one trailing slash are removed
// before an empty key becomes index.html. "/%2F" also gives "/", so decoding comes after that
// trimming. Incomplete escapes ("%", "%4") stay as text. Each invalid UTF-8 byte becomes its own
// replacement character, so "%C0%AF" gives two, while "%C3%28" gives one followed by "(".
INSTANTIATE_TEST_SUITE_P(
    paths, request_key_test,
    ::testing::Values(key_case{"/", "index.html"}, key_case{"//", "index.html"}, key_case{"///", "/"},
                      key_case{"/?q", "index.html"}, key_case{"/%2F", "/"}, key_case{"/a/b/", "a/b"},
                      key_case{"/%", "%"}, key_case{"/%4", "%4"}, key_case{"/%41", "A"},
                      key_case{"/%e2%82", "\xEF\xBF\xBD"}, key_case{"/%C3%28", "\xEF\xBF\xBD("},
                      key_case{"/%F0%9F%8E%84", "\xF0\x9F\x8E\x84"},
                      key_case{"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      key_case{"/%F5%80", "\xEF\xBF\xBD\xEF\xBF\xBD"}, key_case{"/%2e%2e", ".."}));

// Whatever bytes a request carries, the answer is an entry of the table.
TEST(resolve_request, answers_an_entry_of_the_table_for_any_bytes) {
    const resource_table& table = interface_files().table();
    // The fixed seed makes every run draw the same requests, so a failure can be reproduced.
    std::mt19937 random(20261214);
    // The explicit length of 18 keeps the zero byte and the space after it in the alphabet;
    // without it the literal would stop at the zero.
    const std::string alphabet("/%.?#aZ09-_~\x2e\xc3\xa9\xff\x00 ", 18);
    for (int round = 0; round < 20000; ++round) {
        std::string request;
        // Requests are 0 to 63 bytes long.
        const std::size_t length = random() % 64;
        for (std::size_t i = 0; i < length; ++i) {
            // About one byte in four is any value from 0 to 255; the rest come from the alphabet.
            request.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256)
                                                : alphabet[random() % alphabet.size()]);
        }
        const resource_entry* entry = resolve_request(table, request);
        ASSERT_NE(entry, nullptr) << request;
        // The pointer must be the table's own entry for that path, not some other object with the
        // same path.
        ASSERT_EQ(entry, table.find(entry->path)) << request;
    }
}

TEST(resolve_request, answers_nothing_only_without_a_document) {
    // This table holds only logo.png and has no index.html.
    const table_fixture empty({test_support::fixture_file{"logo.png", "png"}});
    // With no document to fall back on, an unknown path returns nullptr, while a listed file is
    // still found.
    EXPECT_EQ(resolve_request(empty.table(), "/groupe/abc"), nullptr);
    EXPECT_NE(resolve_request(empty.table(), "/logo.png"), nullptr);
}

TEST(expand, gives_back_the_stored_bytes) {
    // Every entry must expand to exactly its recorded size, including empty.txt with zero bytes.
    for (const resource_entry& entry : interface_files().table().entries()) {
        auto bytes = expand(entry);
        ASSERT_TRUE(bytes.ok()) << entry.path;
        EXPECT_EQ(bytes.value().size(), entry.size);
    }
    auto logo = expand(*interface_files().table().find("logo.png"));
    EXPECT_EQ(logo.value(), std::string("\x89PNG\r\n\x1a\n"));
}

TEST(expand, refuses_a_damaged_entry) {
    // Each damaged entry is a copy, so the shared fixture stays intact for the other tests.
    const resource_entry& logo = *interface_files().table().find("logo.png");
    // Three damages must each fail: a declared size one byte short, compressed data cut to half
    // its length, and compressed bytes replaced by four 0xFF bytes.
    resource_entry wrong_size = logo;
    wrong_size.size = logo.size - 1;
    EXPECT_FALSE(expand(wrong_size).ok());
    resource_entry cut = logo;
    cut.compressed_size = logo.compressed_size / 2;
    EXPECT_FALSE(expand(cut).ok());
    const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF};
    resource_entry garbage = logo;
    garbage.compressed = junk;
    garbage.compressed_size = sizeof junk;
    EXPECT_FALSE(expand(garbage).ok());
}

}  // namespace
}  // namespace hottelune::core
