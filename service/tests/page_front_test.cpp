// SPDX-License-Identifier: MIT
#include "page_front.hpp"
#include "server.hpp"
#include "test_support.hpp"

#include "core/resource_table.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <stdexcept>
#include <thread>

namespace hottelune::generated {
const core::resource_table& page_resources();
}

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr std::string_view state_open = "<script type=\"application/json\" id=\"page-state\">";
constexpr const char* csp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string header(const http_response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

http_request get(const std::string& path, std::map<std::string, std::string> headers = {}) {
    return http_request{"GET", path, {}, std::move(headers), {}, "127.0.0.1"};
}

/** The JSON the page reads: the text of its state element, as the browser's parser ends it. */
json state_of(const std::string& html) {
    const auto open = html.find(state_open);
    if (open == std::string::npos) return nullptr;
    const auto start = open + state_open.size();
    const auto end = html.find("</script", start);
    return json::parse(html.substr(start, end - start), nullptr, false);
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

/** The built script's or style sheet's name, as index.html refers to it. */
std::string asset_named(const std::string& html, const std::string& extension) {
    std::smatch found;
    const std::regex link("/p/assets/([A-Za-z0-9_.-]+\\." + extension + ")\"");
    return std::regex_search(html, found, link) ? found[1].str() : std::string();
}

class PageFrontTest : public ::testing::Test {
protected:
    std::map<std::string, page_view> pages;
    std::vector<std::string> looked_up;
    page_front front{[this](const std::string& id) -> std::optional<page_view> {
        looked_up.push_back(id);
        const auto found = pages.find(id);
        if (found == pages.end()) return std::nullopt;
        return found->second;
    }};
};

TEST_F(PageFrontTest, WritesThePagesStateAndCardIntoItsHtmlWithTheHeadersOfAPrivatePage) {
    pages["AbC_-9xyzAbC_-9xyzAbC_"] = {"active", "c2VhbGVk"};
    const http_response response = front.serve(get("/p/AbC_-9xyzAbC_-9xyzAbC_"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(response, "Content-Security-Policy"), csp);
    EXPECT_EQ(header(response, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
    EXPECT_EQ(header(response, "X-Robots-Tag"), "noindex");
    EXPECT_EQ(state_of(response.body), (json{{"state", "active"}, {"card", "c2VhbGVk"}}));
    EXPECT_NE(response.body.find("<title>Ma page du tirage</title>"), std::string::npos);
    // The page's own files only: no inline script or style that the policy would block.
    EXPECT_EQ(occurrences(response.body, "<script"), 2u);
    EXPECT_EQ(occurrences(response.body, "<style"), 0u);
    EXPECT_EQ(occurrences(response.body, " style="), 0u);
    EXPECT_EQ(occurrences(response.body, "http"), 0u) << "a resource of another origin";
}

TEST_F(PageFrontTest, TellsEachStateOfAPage) {
    for (const std::string state : {"left", "redrawn", "replaced"}) {
        pages["page"] = {state, ""};
        const http_response response = front.serve(get("/p/page/"));
        EXPECT_EQ(response.status, 200) << state;
        EXPECT_EQ(state_of(response.body), (json{{"state", state}})) << state;
    }
}

TEST_F(PageFrontTest, KeepsTextThatCouldEndTheStateElementInsideIt) {
    // The card is opaque text from the application: whatever it holds stays data.
    const std::vector<std::string> cards{"</script><script>alert(1)</script>",
                                         "<!--<script>",
                                         "</SCRIPT >",
                                         "a & b > c <",
                                         "\u2028\u2029",
                                         "\"quoted\" \\ back"};
    for (const std::string& card : cards) {
        pages["page"] = {"active", card};
        const http_response response = front.serve(get("/p/page"));
        EXPECT_EQ(state_of(response.body), (json{{"state", "active"}, {"card", card}})) << card;
        EXPECT_EQ(occurrences(response.body, "<!--"), 0u) << card;
        EXPECT_EQ(occurrences(response.body, "</script"), 2u) << card;
        EXPECT_EQ(occurrences(response.body, "</SCRIPT"), 0u) << card;
    }
}

TEST_F(PageFrontTest, AnswersAnUnknownPageWith404AndTheSamePrivateHeaders) {
    const http_response response = front.serve(get("/p/nobodyknowsthis"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(state_of(response.body), (json{{"state", "unknown"}}));
    EXPECT_EQ(header(response, "Content-Security-Policy"), csp);
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
    EXPECT_EQ(header(response, "X-Robots-Tag"), "noindex");
}

TEST_F(PageFrontTest, NeverLooksUpWhatCannotBeAPageId) {
    pages["a.b"] = {"active", "x"};
    const std::vector<std::string> paths{"/p/",   "/p/a.b", "/p/a/b", "/p/%41", "/p/" + std::string(65, 'a'),
                                         "/p/a b"};
    for (const std::string& path : paths) {
        const http_response response = front.serve(get(path));
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(state_of(response.body), (json{{"state", "unknown"}})) << path;
    }
    EXPECT_TRUE(looked_up.empty());
    front.serve(get("/p/" + std::string(64, 'a')));
    EXPECT_EQ(looked_up.size(), 1u);
}

TEST_F(PageFrontTest, AnswersUnavailableWhenThePagesCannotBeRead) {
    const page_front failing(
        [](const std::string&) -> std::optional<page_view> { throw std::runtime_error("database away"); });
    const http_response response = failing.serve(get("/p/page"));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
}

TEST_F(PageFrontTest, ServesOnlyGet) {
    pages["page"] = {"active", "x"};
    http_request post = get("/p/page");
    post.method = "POST";
    const http_response response = front.serve(post);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(header(response, "Allow"), "GET");
}

TEST_F(PageFrontTest, ServesItsScriptAndStyleSheetWithTheirTypesAndALongCache) {
    const std::string html = front.serve(get("/p/page")).body;
    const std::vector<std::pair<std::string, std::string>> assets{
        {asset_named(html, "js"), "text/javascript; charset=utf-8"},
        {asset_named(html, "css"), "text/css; charset=utf-8"}};
    for (const auto& [file, type] : assets) {
        ASSERT_FALSE(file.empty()) << html;
        const core::resource_entry* entry = generated::page_resources().find("assets/" + file);
        ASSERT_NE(entry, nullptr);
        const http_response response = front.serve(get("/p/assets/" + file));
        EXPECT_EQ(response.status, 200) << file;
        EXPECT_EQ(response.content_type, type);
        EXPECT_EQ(header(response, "Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(response, "Vary"), "Accept-Encoding");
        EXPECT_EQ(header(response, "Content-Encoding"), "");
        EXPECT_EQ(response.body, core::expand(*entry).value());
    }
}

TEST_F(PageFrontTest, SendsTheStoredBrotliStreamToClientsThatAcceptIt) {
    const std::string file = asset_named(front.serve(get("/p/page")).body, "js");
    const core::resource_entry* entry = generated::page_resources().find("assets/" + file);
    ASSERT_NE(entry, nullptr);
    const std::string stored(reinterpret_cast<const char*>(entry->compressed), entry->compressed_size);
    const std::vector<std::pair<std::string, bool>> cases{
        {"gzip, deflate, br, zstd", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"*", true},
        {"gzip, br;q=0", false},
        {"gzip", false},
        {"brotli", false},
        {"", false},
        {"br;q=.", false},
        {"*;q=0", false},
    };
    for (const auto& [accepted, brotli] : cases) {
        const http_response response = front.serve(get("/p/assets/" + file, {{"accept-encoding", accepted}}));
        EXPECT_EQ(header(response, "Content-Encoding"), brotli ? "br" : "") << accepted;
        EXPECT_EQ(response.body, brotli ? stored : core::expand(*entry).value()) << accepted;
    }
}

TEST_F(PageFrontTest, ServesNoOtherFileAsAnAsset) {
    const std::vector<std::string> paths{"/p/assets/", "/p/assets/nothing.js", "/p/assets/../index.html",
                                         "/p/assets/assets/x.js", "/p/assets/index.html"};
    for (const std::string& path : paths) {
        const http_response response = front.serve(get(path));
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8") << path;
    }
}

TEST(PageFrontServerTest, TheServiceServesThePageAndItsFiles) {
    testing::temp_dir mailbox;
    service_settings settings;
    settings.port = 0;
    settings.mailbox = mailbox.path();
    service_server server(settings, [](const std::string&) {});
    const int port = server.bind();
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen(); });
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);

    // No page store is wired in here: every page is unknown.
    const auto page = client.Get("/p/AAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), csp);
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(state_of(page->body), (json{{"state", "unknown"}}));

    const auto script = client.Get("/p/assets/" + asset_named(page->body, "js"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    server.stop();
    thread.join();
}

}  // namespace
}  // namespace hottelune::service
