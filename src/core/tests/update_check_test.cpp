// SPDX-License-Identifier: MIT
#include "core/update_check.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace hottelune::core {
namespace {

/// A release server on loopback; each test sets the status and body it answers.
class UpdateServer : public ::testing::Test {
protected:
    // The handler accepts the update path with any three final segments. Under the mutex it
    // records the path and the Accept and User-Agent headers for later assertions, then answers
    // with the status and body last set by answer. An empty body sends no content at all.
    void SetUp() override {
        m_server.Get(R"(/api/apps/hottelune/update/([^/]+)/([^/]+)/([^/]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(m_mutex);
                         m_path = request.path;
                         m_accept = request.get_header_value("Accept");
                         m_user_agent = request.get_header_value("User-Agent");
                         response.status = m_status;
                         if (!m_body.empty()) response.set_content(m_body, "application/json");
                     });
        // Binding first, on loopback only, tells the test its port before serving starts.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        // listen_after_bind blocks, so it runs on its own thread, and SetUp waits until the server
        // reports running so the first check cannot arrive before it listens.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop makes listen_after_bind return, which lets the join finish.
    void TearDown() override {
        m_server.stop();
        m_thread.join();
    }

    // Takes the mutex because the handler reads these fields on the server's thread.
    void answer(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }

    // Uses the real endpoint built by update_settings_for, pointed at this loopback server, with
    // running version 1.0.1 and bundle type deb.
    update_settings settings() const {
        // The product's own settings, with the system and processor fixed so that the releases'
        // platform keys below name this computer wherever the tests run.
        update_settings s = update_settings_for("http://127.0.0.1:" + std::to_string(m_port), "1.0.1", "deb");
        s.target = "linux";
        s.arch = "x86_64";
        return s;
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    // The default answer, 204, is the server's way of saying there is no update.
    int m_status = 204;
    std::string m_body;
    std::string m_path, m_accept, m_user_agent;
};

// Builds a release with notes, a date and a single platform entry under platforms_key; the default
// key matches the linux and x86_64 that settings() fixes.
std::string release(const std::string& version, const std::string& platforms_key = "linux-x86_64") {
    return R"({"version":")" + version +
           R"(","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z","platforms":{")" + platforms_key +
           R"(":{"url":"https://ostrevo.fr/p.tar.gz","signature":"c2ln"}}})";
}

// A named server reply and the expected kind of result: no update, an update, or an error.
struct exchange_case {
    const char* name;
    int status;
    std::string body;
    enum { none, update, failure } outcome;
};

// Against running version 1.0.1: any release not above it gives no update, even when it has no
// package for this platform, because the version comparison comes before the platform lookup.
// Malformed shapes, non-2xx statuses, 50000 levels of nesting (the limit is 64) and a body of over
// 5 MiB (the limit is 4 MiB) all fail.
TEST_F(UpdateServer, AnswersNullAnUpdateOrAFailure) {
    const exchange_case cases[] = {
        {"no update", 204, "", exchange_case::none},
        {"equal version", 200, release("1.0.1"), exchange_case::none},
        {"lower version with build metadata", 200, release("1.0.0+build.9"), exchange_case::none},
        {"higher patch", 200, release("1.0.2"), exchange_case::update},
        {"pre-release of a higher minor", 200, release("1.1.0-beta.1"), exchange_case::update},
        {"lower version: no downgrade", 200, release("0.9.9"), exchange_case::none},
        {"lower version without a package for us", 200, release("0.9.9", "darwin-aarch64"),
         exchange_case::none},
        {"missing platform entry", 200, release("1.0.2", "darwin-aarch64"), exchange_case::failure},
        {"bundle-specific entry", 200, release("1.0.2", "linux-x86_64-deb"), exchange_case::update},
        {"package at the top level", 200,
         R"({"version":"2.0.0","url":"https://ostrevo.fr/p","signature":"s"})", exchange_case::update},
        {"no package at all", 200, R"({"version":"2.0.0"})", exchange_case::failure},
        {"non-JSON body", 200, "<html>maintenance</html>", exchange_case::failure},
        {"JSON that is not an object", 200, "[]", exchange_case::failure},
        {"version not semantic", 200, R"({"version":"v2","url":"u","signature":"s"})",
         exchange_case::failure},
        {"notes of the wrong type", 200, R"({"version":"2.0.0","notes":3,"url":"u","signature":"s"})",
         exchange_case::failure},
        {"server error", 500, R"({"version":"2.0.0"})", exchange_case::failure},
        {"not found", 404, "", exchange_case::failure},
        {"other success status", 203, release("1.0.2"), exchange_case::update},
        {"nested absurdly deep", 200,
         R"({"version":"2.0.0","url":"u","signature":"s","x":)" + std::string(50000, '[') +
             std::string(50000, ']') + "}",
         exchange_case::failure},
        {"endless body", 200,
         R"({"version":"2.0.0","url":"u","signature":"s","x":")" + std::string(5 * 1024 * 1024, 'x') + "\"}",
         exchange_case::failure},
    };
    // The same server serves every case; answer swaps its reply before each check.
    for (const auto& c : cases) {
        answer(c.status, c.body);
        const auto checked = check_for_update(settings());
        switch (c.outcome) {
            case exchange_case::none:
                // ASSERT ends the test at the first case that unexpectedly fails, since value()
                // would then be meaningless.
                ASSERT_TRUE(checked) << c.name << ": " << checked.error();
                EXPECT_FALSE(checked.value().has_value()) << c.name;
                break;
            case exchange_case::update:
                ASSERT_TRUE(checked) << c.name << ": " << checked.error();
                EXPECT_TRUE(checked.value().has_value()) << c.name;
                break;
            case exchange_case::failure:
                EXPECT_FALSE(checked) << c.name;
                break;
        }
    }
}

// With target linux, arch x86_64 and version 1.0.1, the three placeholders of the endpoint are
// filled in order, and the user agent comes from the version.
TEST_F(UpdateServer, SendsTheFilledEndpointWithJsonAcceptAndUserAgent) {
    answer(204, "");
    ASSERT_TRUE(check_for_update(settings()));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_path, "/api/apps/hottelune/update/linux/x86_64/1.0.1");
    EXPECT_EQ(m_accept, "application/json");
    EXPECT_EQ(m_user_agent, "hottelune-updater/1.0.1");
}

// keep numbers records from 1 and writes rawJson exactly as received, with the key order kept
// because the record is an ordered JSON object.
TEST_F(UpdateServer, TheRecordCarriesTheReleaseAndAFreshHandle) {
    answer(200, release("1.1.0-beta.1"));
    auto checked = check_for_update(settings());
    ASSERT_TRUE(checked && checked.value()) << (checked ? "no update" : checked.error());
    EXPECT_EQ(checked.value()->package_url, "https://ostrevo.fr/p.tar.gz");
    EXPECT_EQ(checked.value()->package_signature, "c2ln");

    update_registry registry;
    const auto record = registry.keep(*checked.value());
    EXPECT_EQ(
        record.dump(),
        R"({"rid":1,"currentVersion":"1.0.1","version":"1.1.0-beta.1","date":"2026-12-01T10:00:00Z","body":"Corrections",)"
        R"("rawJson":{"version":"1.1.0-beta.1","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z",)"
        R"("platforms":{"linux-x86_64":{"url":"https://ostrevo.fr/p.tar.gz","signature":"c2ln"}}}})");
    ASSERT_NE(registry.find(1), nullptr);
    EXPECT_EQ(registry.find(1)->package_url, "https://ostrevo.fr/p.tar.gz");
    // A second keep of the same update gets the next handle, 2.
    EXPECT_EQ(registry.keep(*checked.value())["rid"], 2);
}

// Optional notes and pub_date that are absent from the release are omitted from the record, not
// written as null.
TEST_F(UpdateServer, ARecordWithoutDateOrNotesLeavesThemOut) {
    answer(200, R"({"version":"1.0.2","url":"u","signature":"s"})");
    auto checked = check_for_update(settings());
    ASSERT_TRUE(checked && checked.value());
    update_registry registry;
    const auto record = registry.keep(*checked.value());
    EXPECT_FALSE(record.contains("date"));
    EXPECT_FALSE(record.contains("body"));
}

TEST(UpdateCheck, FailsWhenTheServerCannotBeReached) {
    // A port nobody listens on: bind one, learn it, close it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the kernel picks a free port, which getsockname reads back. Once
    // the socket is closed, nothing listens on that port and the connection is refused.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const int port = ntohs(address.sin_port);
    // The endpoint's {{target}} placeholder becomes linux; the address passes validation, so the
    // failure comes from the transfer itself.
    update_settings s{"http://127.0.0.1:" + std::to_string(port) + "/u/{{target}}",
                      "1.0.1",
                      "linux",
                      "x86_64",
                      "deb",
                      "ua"};
    const auto checked = check_for_update(s);
    ASSERT_FALSE(checked);
    // Connection failures carry the "could not be reached" wording, not the wording of a bad
    // answer.
    EXPECT_NE(checked.error().find("could not be reached"), std::string::npos) << checked.error();
}

// The encoded braces are accepted in upper- or lower-case hex, and all four placeholders are
// filled.
TEST(UpdateAddress, ReplacesPlaceholdersWrittenAsSuchOrPercentEncoded) {
    update_settings s{
        "https://ostrevo.fr/u/{{target}}/%7B%7Barch%7D%7D/%7b%7bcurrent_version%7d%7d/{{bundle_type}}",
        "1.0.1",
        "darwin",
        "aarch64",
        "app",
        "ua"};
    auto address = update_address(s);
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address.value(), "https://ostrevo.fr/u/darwin/aarch64/1.0.1/app");

    // An unknown system, an unknown processor, or empty names like those an unlisted build
    // produces are all refused before any substitution.
    for (const auto& [target, arch] :
         {std::pair{"freebsd", "x86_64"}, std::pair{"linux", "riscv64"}, std::pair{"", ""}}) {
        s.target = target;
        s.arch = arch;
        EXPECT_FALSE(update_address(s)) << target << "/" << arch;
    }
}

TEST(UpdateSettings, AskTheDownloadSiteForThisBuildAndVersion) {
    const update_settings s = update_settings_for("https://ostrevo.fr", "2.3.4-rc.1", "deb");
    // The endpoint holds placeholders for target, arch and current version but none for bundle
    // type.
    EXPECT_EQ(s.endpoint,
              "https://ostrevo.fr/api/apps/hottelune/update/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(s.current_version, "2.3.4-rc.1");
    EXPECT_EQ(s.bundle_type, "deb");
    EXPECT_EQ(s.user_agent, "hottelune-updater/2.3.4-rc.1");
    // The machines the host is built for all have names in the update server's vocabulary.
    ASSERT_FALSE(s.target.empty());
    ASSERT_FALSE(s.arch.empty());
    auto address = update_address(s);
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address.value(),
              "https://ostrevo.fr/api/apps/hottelune/update/" + s.target + "/" + s.arch + "/2.3.4-rc.1");
}

}  // namespace
}  // namespace hottelune::core
