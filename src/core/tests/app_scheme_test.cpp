// SPDX-License-Identifier: MIT
#include "core/app_scheme.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/content_policy.hpp"
#include "core/tests/case_text.hpp"
#include "core/tests/table_fixture.hpp"

namespace hottelune::core {
namespace {

using test_support::case_text;
using test_support::table_fixture;

const std::string document = "<!doctype html><title>Hottelune</title><script>window.x=1</script>";

sha256_digest digest_of(std::uint8_t fill) {
    sha256_digest digest{};
    digest.fill(fill);
    return digest;
}

const table_fixture& interface_files() {
    static const table_fixture fixture({
        {"index.html", document, {digest_of(1), digest_of(2)}},
        {"guide.htm", "<p>guide</p>"},
        {"assets/index-abc.js", "console.log(1)"},
        {"assets/index-abc.css", "body{}"},
        {"logo.png", "\x89PNG\r\n\x1a\n"},
        {"assets/inter-latin-wght-normal.woff2", std::string("wOF2\0\0", 6)},
        {"assets/builds/latest.json", "{}"},
        {"notes.unknown", "?"},
    });
    return fixture;
}

constexpr std::string_view service = "https://api.example.org";

result<app_response> ask(std::string_view uri, std::string_view path) {
    return answer_app_request(interface_files().table(), service, {uri, path});
}

struct origin_case {
    std::string uri;
    bool served;
};

void PrintTo(const origin_case& c, std::ostream* os) {
    *os << case_text(c.uri) << (c.served ? " served" : " refused");
}

class app_origin_test : public ::testing::TestWithParam<origin_case> {};

TEST_P(app_origin_test, serves_only_the_one_origin) {
    const origin_case& c = GetParam();
    EXPECT_EQ(is_app_origin(c.uri), c.served);
    const auto answer = ask(c.uri, "/");
    EXPECT_EQ(answer.ok(), c.served);
    if (!c.served) {
        EXPECT_EQ(answer.error(), "unknown origin");
    }
}

INSTANTIATE_TEST_SUITE_P(
    addresses, app_origin_test,
    ::testing::Values(origin_case{"hottelune://app/", true}, origin_case{"hottelune://app", true},
                      origin_case{"hottelune://app/groupe/abc?x=1#top", true},
                      // The host keeps its letter case in the view: another origin, another storage.
                      origin_case{"hottelune://APP/", false}, origin_case{"hottelune://App/", false},
                      origin_case{"HOTTELUNE://app/", true}, origin_case{"hottelune://app:8080/", false},
                      origin_case{"hottelune://app:0/", false}, origin_case{"hottelune://user@app/", false},
                      origin_case{"hottelune://user:pw@app/", false},
                      origin_case{"hottelune://app.example.org/", false},
                      origin_case{"hottelune://ap/", false}, origin_case{"hottelune://ap%70/", false},
                      origin_case{"hottelune://%61pp/", false}, origin_case{"hottelune:///index.html", false},
                      origin_case{"https://app/", false}, origin_case{"hottelunex://app/", false},
                      origin_case{"", false}, origin_case{"app/", false},
                      origin_case{std::string("hottelune://app\0/", 17), false}));

struct served_case {
    std::string path;
    std::string entry;
    std::string content_type;
};

void PrintTo(const served_case& c, std::ostream* os) {
    *os << case_text(c.path) << " serves " << case_text(c.entry) << " as " << case_text(c.content_type);
}

class served_file_test : public ::testing::TestWithParam<served_case> {};

// Every file goes out with its type twice (the type and the header), never sniffed, never cached;
// only documents carry the content policy.
TEST_P(served_file_test, carries_its_type_and_the_headers) {
    const served_case& c = GetParam();
    const auto answer = ask("hottelune://app" + c.path, c.path);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const app_response& response = answer.value();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.content_type, c.content_type);
    const resource_entry* entry = interface_files().table().find(c.entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(response.body, expand(*entry).value());
    std::vector<http_header> expected{{"Content-Type", c.content_type},
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"Cache-Control", "no-cache"}};
    if (c.content_type.starts_with("text/html")) {
        expected.push_back({"Content-Security-Policy", content_policy(service, entry->script_digests)});
    }
    EXPECT_EQ(response.headers, expected);
}

INSTANTIATE_TEST_SUITE_P(
    files, served_file_test,
    ::testing::Values(
        served_case{"/", "index.html", "text/html; charset=utf-8"},
        served_case{"/groupe/abc", "index.html", "text/html; charset=utf-8"},
        served_case{"/guide.htm", "guide.htm", "text/html; charset=utf-8"},
        served_case{"/assets/index-abc.js", "assets/index-abc.js", "text/javascript; charset=utf-8"},
        served_case{"/assets/index-abc.css?v=2", "assets/index-abc.css", "text/css; charset=utf-8"},
        served_case{"/logo.png", "logo.png", "image/png"},
        served_case{"/assets/inter-latin-wght-normal.woff2", "assets/inter-latin-wght-normal.woff2",
                    "font/woff2"},
        served_case{"/assets/builds/latest.json", "assets/builds/latest.json", "application/json"},
        served_case{"/notes.unknown", "notes.unknown", "application/octet-stream"},
        served_case{"/assets/missing-123.js", "index.html", "text/html; charset=utf-8"}));

TEST(answer_app_request, documents_allow_their_own_inline_scripts_and_the_service_only) {
    const auto answer = ask("hottelune://app/", "/");
    ASSERT_TRUE(answer.ok());
    const auto& headers = answer.value().headers;
    const auto policy = std::find_if(headers.begin(), headers.end(), [](const http_header& h) {
        return h.name == "Content-Security-Policy";
    });
    ASSERT_NE(policy, headers.end());
    EXPECT_NE(policy->value.find("connect-src 'self' https://api.example.org"), std::string::npos)
        << policy->value;
    EXPECT_NE(policy->value.find("'sha256-" + base64_digest(digest_of(1)) + "'"), std::string::npos)
        << policy->value;
    EXPECT_NE(policy->value.find("'sha256-" + base64_digest(digest_of(2)) + "'"), std::string::npos)
        << policy->value;
}

TEST(answer_app_request, refuses_when_the_build_has_no_interface) {
    const table_fixture without_document({test_support::fixture_file{"logo.png", "png"}});
    const auto answer =
        answer_app_request(without_document.table(), service, {"hottelune://app/groupe/x", "/groupe/x"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the interface is missing from this build");
    const app_request logo{"hottelune://app/logo.png", "/logo.png"};
    EXPECT_TRUE(answer_app_request(without_document.table(), service, logo).ok());
}

TEST(answer_app_request, refuses_a_damaged_file_with_its_name) {
    resource_entry damaged = *interface_files().table().find("logo.png");
    damaged.size += 1;
    const resource_table table(std::span<const resource_entry>(&damaged, 1));
    const auto answer = answer_app_request(table, service, {"hottelune://app/logo.png", "/logo.png"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "damaged resource: logo.png");
}

}  // namespace
}  // namespace hottelune::core
