// SPDX-License-Identifier: MIT
#include "server.hpp"
#include "clients.hpp"
#include "test_control.hpp"
#include "test_support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

namespace hottelune::service {
namespace {

using nlohmann::json;

// Runs service_server end to end over real loopback sockets. Each ServerTest starts a server on a
// port the system picks, with a temporary mailbox, and runs its listen loop on a separate thread.
// It then talks to the server through an httplib client, or through raw_client, which writes exact
// bytes so tests can send malformed, chunked, slow or unfinished requests. The notice lines the
// server emits are collected under a mutex so a test can read the code it issued. start must run
// before any request, and TearDown stops the server before joining its thread.
constexpr const char* app_origin = "hottelune://app";

/** A client that writes raw bytes, as slowly or as wrongly as a test wants. */
class raw_client {
public:
    /** from: the loopback address to connect from (127.0.0.2, ...), or the system's choice. */
    explicit raw_client(int port, const char* host = "127.0.0.1", const char* from = nullptr) {
        // The socket is created before bind or connect can fail, so the destructor always has a
        // descriptor to close; m_connected stays false unless connect succeeds.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            // A failed bind leaves m_connected false, so the caller sees connected() false instead
            // of a connection from an address it did not ask for.
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host, &address.sin_addr);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~raw_client() { ::close(m_fd); }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    bool connected() const { return m_connected; }
    /** False once the server has closed or reset the connection. */
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a connection the server already closed fail with an error
        // instead of raising SIGPIPE, which would end the test process. A short or failed write
        // returns false, and the chunked-body test uses that to notice it was cut off.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    /** Everything the server sends until it closes, or until the time runs out, or until the marker. */
    std::string read_all(std::chrono::milliseconds limit, const std::string& until = {}) {
        std::string out;
        // The deadline is fixed once, so the whole call is bounded by limit however many reads it
        // takes.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{m_fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // poll waits only for the time that is left, clamped at zero. A timeout or a poll
            // error ends the loop without setting m_closed, which is how closed_by_server tells a
            // silent server from one that hung up.
            if (poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) break;
            char buffer[4096];
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means an orderly close and a negative value an error such as a reset; both
            // count as closed by the server.
            if (got <= 0) {
                m_closed = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
            // The marker is searched in all the text gathered so far, so a marker split across two
            // reads is still found; bytes after it in the same read are kept.
            if (!until.empty() && out.find(until) != std::string::npos) break;
        }
        return out;
    }
    bool closed_by_server() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_connected = false;
    // Set only inside read_all, on end of stream or a receive error; a timeout leaves it false.
    bool m_closed = false;
};

// Compresses text into one gzip member in a single deflate call. Window bits 15 + 16 select the
// gzip wrapper, and the buffer sized by deflateBound lets Z_FINISH complete in one pass. The
// result is trimmed to total_out; for example, the request padded with 1 MiB of spaces shrinks
// below 4096 bytes, as the test asserts.
std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Fixture owning one server, its listen thread, an httplib client and the collected notices; the
// members are shared between start, the helpers and TearDown.
class ServerTest : public ::testing::Test {
protected:
    // The defaults are port 0, so bind picks a free port and returns it, plus the temporary
    // mailbox and a 4096-byte body limit. adjust runs after them, so a test can override any of
    // them. control selects control_parts, which adds the /__control routes. The ASSERT_GT below
    // returns only from start, not from the test that called it.
    void start(bool control, const std::function<void(service_settings&)>& adjust = {}) {
        service_settings settings;
        settings.port = 0;
        settings.mailbox = mailbox.path();
        settings.max_body_bytes = 4096;
        if (adjust) adjust(settings);
        server = std::make_unique<service_server>(
            settings,
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                notices.push_back(line);
            },
            control ? control_parts() : server_parts{});
        // bind runs before the listen thread starts, so the port is known and connections can
        // queue before listen runs.
        port = server->bind();
        ASSERT_GT(port, 0);
        // listen blocks until stop is called, which is why it gets its own thread.
        thread = std::thread([this] { server->listen(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // A 10-second read timeout turns a hung server into a failed request instead of a test
        // that never ends.
        client->set_read_timeout(10, 0);
    }

    // stop must come first: listen returns only after it, so joining first would wait forever.
    // Tests that stop and join on their own leave the thread unjoinable, and the join is then
    // skipped.
    void TearDown() override {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }

    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
        // Every helper request carries the application's Origin, so it passes the server's origin
        // check.
        headers.emplace("Origin", app_origin);
        return client->Post(path.c_str(), headers, body, "application/json");
    }

    // Parsing without exceptions turns a body that is not JSON, such as the HTML 500 page, into an
    // empty string instead of a throw. result must be non-null; callers assert that first.
    static std::string code_of(const httplib::Result& result) {
        const json body = json::parse(result->body, nullptr, false);
        return body.is_object() ? body.value("statusMessage", "") : "";
    }

    testing::temp_dir mailbox;
    std::unique_ptr<service_server> server;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> notices;
};

// The name contains a non-ASCII character, so valid UTF-8 text is exercised on every ordinary
// request.
const std::string code_request = R"({"name":"Zoé","email":"zoe@exemple.fr","deviceId":"d"})";

std::string code_request_for(const std::string& email) {
    return json{{"name", "Zoé"}, {"email", email}, {"deviceId", "d"}}.dump();
}

/** A code request sent from a loopback address, with more header lines; gives the status and body. */
std::pair<int, std::string> ask_code_from(int port, const char* from, const std::string& email,
                                          const std::string& more_headers = {}) {
    // A status of 0 means either the connection failed or the answer did not start with an
    // HTTP/1.1 status line.
    raw_client client(port, "127.0.0.1", from);
    if (!client.connected()) return {0, "not connected"};
    const std::string body = code_request_for(email);
    // Connection: close makes the server hang up after answering, so read_all returns at the close
    // instead of waiting its full 10 seconds.
    client.send("POST /api/app/organizer/code HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + more_headers +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    const std::string answer = client.read_all(std::chrono::seconds(10));
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return {0, answer};
    const auto blank = answer.find("\r\n\r\n");
    const json parsed =
        json::parse(blank == std::string::npos ? "" : answer.substr(blank + 4), nullptr, false);
    const std::string code = parsed.is_object() ? parsed.value("statusMessage", "") : "";
    // The status is the three characters after the nine-character "HTTP/1.1 "; for example
    // "HTTP/1.1 429 Too Many Requests" gives 429.
    return {std::stoi(answer.substr(9, 3)), code};
}

TEST_F(ServerTest, RefusesASecondListenerOnItsPort) {
    start(false);
    // One answer proves the first stand-in listens (and lets TearDown stop it).
    ASSERT_TRUE(post("/api/app/organizer/code", "{}"));
    // Only the port is shared with the running server; bind reports the taken port by returning
    // -1.
    service_settings second_settings;
    second_settings.port = port;
    second_settings.mailbox = mailbox.path();
    service_server second(second_settings, [](const std::string&) {});
    EXPECT_EQ(second.bind(), -1);
}

TEST_F(ServerTest, ListensOnTheLoopbackUnlessToldOtherwise) {
    const std::string outside = testing::outside_address();
    if (outside.empty()) GTEST_SKIP() << "no address beyond the loopback was given to this test";
    start(false);
    // By default the server listens on the loopback only, so a connection to this host's other
    // address is refused.
    EXPECT_FALSE(raw_client(port, outside.c_str()).connected());
    // The thread must be joined before start assigns a new one, because assigning to a joinable
    // std::thread calls std::terminate.
    server->stop();
    thread.join();
    start(false, [](service_settings& settings) { settings.listen_address = "0.0.0.0"; });
    raw_client reached(port, outside.c_str());
    ASSERT_TRUE(reached.connected());
    reached.send(
        "POST /api/app/organizer/code HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(code_request.size()) + "\r\n\r\n" + code_request);
    EXPECT_EQ(reached.read_all(std::chrono::seconds(5)).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, AnswersThePreflightOfTheApplicationOnly) {
    start(false);
    const httplib::Headers asked{{"Origin", app_origin},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "authorization,content-type"}};
    // The preflight asks for lower-case header names; the answer lists them capitalised and grants
    // no credentials.
    auto allowed = client->Options("/api/app/draws/send", asked);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 204);
    EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), app_origin);
    EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Headers"), "Authorization, Content-Type");
    EXPECT_FALSE(allowed->has_header("Access-Control-Allow-Credentials"));

    // A preflight from any other origin is answered 403 with no Access-Control-Allow-Origin
    // header.
    auto refused = client->Options("/api/app/draws/send", {{"Origin", "https://ailleurs.example"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
    // A form of another origin can post without a preflight; it is refused too.
    auto posted = client->Post("/api/app/organizer/code", {{"Origin", "https://ailleurs.example"}},
                               code_request, "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 403);
    EXPECT_TRUE(mailbox.messages().empty());
}

TEST_F(ServerTest, ServesTheVerificationOverHttpWithCors) {
    start(false);
    auto asked = post("/api/app/organizer/code", code_request);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 200);
    EXPECT_EQ(asked->get_header_value("Access-Control-Allow-Origin"), app_origin);
    std::string code;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(notices.size(), 1u);
        // The notice reads "CODE <email> <code>", so whatever follows the prefix is the code;
        // exactly one notice is expected at this point.
        code = notices[0].substr(std::string("CODE zoe@exemple.fr ").size());
    }
    auto verified = post("/api/app/organizer/verify", json{{"email", "zoe@exemple.fr"},
                                                           {"name", "Zoé"},
                                                           {"code", code},
                                                           {"deviceId", "d"},
                                                           {"deviceName", "Poste"}}
                                                          .dump());
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 200);
    EXPECT_EQ(json::parse(verified->body)["email"], "zoe@exemple.fr");
}

TEST_F(ServerTest, AnswersBadRequestsWithInvalid) {
    start(false);
    // 5000 spaces exceed the 4096-byte limit and give 413; the other two bodies give 400. All
    // three still carry the CORS header, so the application can read the error.
    const std::vector<std::pair<std::string, int>> cases{
        {std::string(5000, ' '), 413},
        {"{\"name\":\"\xc3\x28\"}", 400},
        {"{", 400},
    };
    for (const auto& [body, status] : cases) {
        auto result = post("/api/app/organizer/code", body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(code_of(result), "INVALID");
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), app_origin);
    }
    auto unknown = post("/api/app/nothing", "{}");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // The server is still there.
    auto again = post("/api/app/organizer/code", code_request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// Each route of the contract is the service's: a route without its operation would answer
// NOT_FOUND, and one that needs the token would read a request without it.
TEST_F(ServerTest, ServesEveryRouteOfTheContractAsItSays) {
    start(false);
    for (const auto& route : contract::routes) {
        const std::string path(route.path);
        ASSERT_EQ(route.method, "POST") << path;
        auto result = post(path, "{}");
        ASSERT_TRUE(result) << path;
        // Without an Authorization header, a route that needs the token answers organizer_unknown,
        // even though {} would also fail validation.
        const auto& expected = route.token ? contract::errors::organizer_unknown : contract::errors::invalid;
        EXPECT_EQ(result->status, expected.status) << path;
        EXPECT_EQ(code_of(result), expected.code) << path;
        // A GET on a route declared as POST falls through to not_found, with its JSON code.
        auto other = client->Get(path.c_str(), httplib::Headers{{"Origin", app_origin}});
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->status, contract::errors::not_found.status) << path;
        EXPECT_EQ(code_of(other), contract::errors::not_found.code) << path;
    }
}

TEST_F(ServerTest, RefusesBodiesOverTheLimitWhateverTheirFraming) {
    start(false);
    // A valid request padded with spaces to 100 KiB, sent chunked: refused, never handled.
    const std::string padded = code_request + std::string(100 * 1024, ' ');
    raw_client chunked(port);
    ASSERT_TRUE(chunked.connected());
    chunked.send(
        "POST /api/app/organizer/code HTTP/1.1\r\nHost: x\r\nOrigin: hottelune://app\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    bool cut_off = false;
    // Sending stops at the first failed write, which means the server has already closed the
    // connection.
    for (std::size_t at = 0; at < padded.size() && !cut_off; at += 1000) {
        const std::string piece = padded.substr(at, 1000);
        char size[16];
        // Chunk sizes are written in hexadecimal; a 1000-byte piece is announced as "3e8\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        cut_off = !chunked.send(size + piece + "\r\n");
    }
    // The terminating zero-length chunk is sent only if the connection is still open.
    if (!cut_off) chunked.send("0\r\n\r\n");
    const std::string chunked_answer = chunked.read_all(std::chrono::seconds(10));
    // The refusal, unless the connection was cut before it could be read.
    EXPECT_TRUE(chunked.closed_by_server());
    // If the server cut the connection while data was still being sent, the refusal may never be
    // read, so an empty answer is accepted in that case only.
    EXPECT_TRUE(chunked_answer.rfind("HTTP/1.1 413", 0) == 0 || (cut_off && chunked_answer.empty()))
        << chunked_answer;

    // A compressed body is refused as it comes, small or not: 3 KiB that expand to 1 MiB.
    const std::string compressed = gzip(code_request + std::string(1024 * 1024, ' '));
    // This keeps the compressed body under the 4096-byte limit, so the 415 below comes from the
    // encoding and not from the size.
    ASSERT_LT(compressed.size(), 4096u);
    // Any Content-Encoding is refused, including a list and br; the body is not expanded first.
    for (const std::string encoding : {"gzip", "deflate, gzip", "br"}) {
        auto result = post("/api/app/organizer/code", compressed, {{"Content-Encoding", encoding}});
        ASSERT_TRUE(result) << encoding;
        EXPECT_EQ(result->status, 415) << encoding;
        EXPECT_EQ(code_of(result), "INVALID") << encoding;
    }
    raw_client transfer_coded(port);
    // A transfer coding other than plain chunked is refused from the headers alone; no body is
    // ever sent.
    transfer_coded.send(
        "POST /api/app/organizer/code HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
    EXPECT_EQ(transfer_coded.read_all(std::chrono::seconds(10)).rfind("HTTP/1.1 415", 0), 0u);

    // None of the refused requests reached the handler, so no e-mail was sent.
    EXPECT_TRUE(mailbox.messages().empty());
    auto normal = post("/api/app/organizer/code", code_request);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->status, 200);
}

TEST_F(ServerTest, AsksForTheBodyOnlyWhenItFits) {
    start(false);
    const std::string head =
        "POST /api/app/organizer/code HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
        "Connection: close\r\nContent-Type: application/json\r\nContent-Length: ";
    raw_client fits(port);
    fits.send(head + std::to_string(code_request.size()) + "\r\n\r\n");
    // Reading stops at the first blank line, and the whole text must be exactly the interim 100
    // response.
    EXPECT_EQ(fits.read_all(std::chrono::seconds(5), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    fits.send(code_request);
    EXPECT_EQ(fits.read_all(std::chrono::seconds(5)).rfind("HTTP/1.1 200", 0), 0u);

    raw_client too_big(port);
    // A declared length of 5000 exceeds the limit, so the server answers 413 without 100 Continue
    // and closes instead of waiting for a body.
    too_big.send(head + "5000\r\n\r\n");
    const std::string refused = too_big.read_all(std::chrono::seconds(5));
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
    EXPECT_TRUE(too_big.closed_by_server());
}

TEST_F(ServerTest, CutsOffSlowClientsWhileAnsweringOthers) {
    // Both limits are 2 seconds, so the slow clients below should be closed within a few seconds.
    start(false, [](service_settings& settings) {
        settings.header_timeout_ms = 2000;
        settings.body_timeout_ms = 2000;
    });
    // 40 clients send a header line every 200 ms, 10 more a body byte every 200 ms: none of
    // them ever finishes.
    std::vector<std::unique_ptr<raw_client>> slow;
    // They come from five addresses, each within its share of the connections.
    for (int i = 0; i < 50; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i % 5);
        slow.push_back(std::make_unique<raw_client>(port, "127.0.0.1", from.c_str()));
        ASSERT_TRUE(slow.back()->connected());
        // The first 40 stop in the middle of their headers; the last 10 send complete headers
        // announcing 1000 bytes but only one body byte.
        slow.back()->send(i < 40 ? "POST /api/app/organizer/code HTTP/1.1\r\n"
                                 : "POST /api/app/organizer/code HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{");
    }
    std::atomic<bool> dripping = true;
    // Bytes keep arriving every 200 ms, so no connection is ever idle; the test still expects each
    // one to be closed. There are at most 100 rounds, about 20 seconds.
    std::thread drip([&] {
        for (int round = 0; dripping && round < 100; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int i = 0; i < 50; ++i)
                slow[static_cast<std::size_t>(i)]->send(i < 40 ? "X-Slow: 1\r\n" : " ");
        }
    });
    for (int i = 0; i < 10; ++i) {
        const auto started = std::chrono::steady_clock::now();
        // A new client for each request opens a new connection, which must be accepted alongside
        // the 50 slow ones.
        httplib::Client fresh("127.0.0.1", port);
        auto result = fresh.Post(
            "/api/app/organizer/code", {{"Origin", app_origin}},
            json{{"name", "Zoé"}, {"email", "zoe" + std::to_string(i) + "@exemple.fr"}, {"deviceId", "d"}}
                .dump(),
            "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        // Each request must be answered within 1 second while the slow connections are still held.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "request " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Well past the time limits, every slow client has been cut off.
    for (auto& client : slow) {
        // read_all returns as soon as the server closes; 8 seconds is well beyond the 2-second
        // limits.
        client->read_all(std::chrono::seconds(8));
        EXPECT_TRUE(client->closed_by_server());
    }
    // The drip is stopped before the join; otherwise the join could wait out its remaining rounds.
    dripping = false;
    drip.join();
}

TEST_F(ServerTest, ClosesConnectionsBeyondItsBound) {
    start(false, [](service_settings& settings) { settings.max_connections = 20; });
    std::vector<std::unique_ptr<raw_client>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<raw_client>(port));
    // The server counts them once it has accepted them.
    for (int i = 0; i < 100 && server->connections() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server->connections(), 20u);
    raw_client extra(port);
    // The 21st connection sends nothing and still gets a 503, then a close.
    EXPECT_EQ(extra.read_all(std::chrono::seconds(5)).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_TRUE(extra.closed_by_server());
    // Destroying the clients closes their sockets; the loop below waits for the server's count to
    // fall back.
    idle.clear();
    for (int i = 0; i < 100 && server->connections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto after = post("/api/app/organizer/code", code_request);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, HoldsEachClientToItsShareOfTheConnections) {
    start(false, [](service_settings& settings) { settings.max_client_connections = 8; });
    // One client holds every connection it may, each with a header it never finishes.
    std::vector<std::unique_ptr<raw_client>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<raw_client>(port, "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send("POST /api/app/organizer/code HTTP/1.1\r\n");
    }
    for (int i = 0; i < 100 && server->connections() < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server->connections(), 8u);
    // A ninth connection from the same address is over that client's share of 8.
    raw_client ninth(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(ninth.read_all(std::chrono::seconds(5)).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_TRUE(ninth.closed_by_server());
    // Another client is served meanwhile, and so is the first once it lets one go.
    EXPECT_EQ(ask_code_from(port, "127.0.0.3", "zoe@exemple.fr").first, 200);
    // Closing one held connection frees a slot, and the loop waits for the count to drop to 7 or
    // below.
    held.pop_back();
    for (int i = 0; i < 100 && server->connections() > 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ask_code_from(port, "127.0.0.2", "lou@exemple.fr").first, 200);
}

TEST_F(ServerTest, LimitsCodeEMailsPerMailboxPerClientAndAltogether) {
    start(false, [](service_settings& settings) {
        // The limits are 2 e-mails per mailbox, 3 requests per client and 4 e-mails per hour in
        // all.
        settings.rate_limit = 2;
        settings.client_code_limit = 3;
        settings.hourly_code_limit = 4;
    });
    // Tagged addresses reach one mailbox and count as one.
    EXPECT_EQ(ask_code_from(port, "127.0.0.2", "rate@exemple.fr"), std::make_pair(200, std::string()));
    EXPECT_EQ(ask_code_from(port, "127.0.0.2", "Rate+1@exemple.fr"), std::make_pair(200, std::string()));
    // The third request refused here still counts toward the client's 3, which is why the next
    // request, to a new mailbox, is refused as well.
    EXPECT_EQ(ask_code_from(port, "127.0.0.2", "rate+2@exemple.fr"),
              std::make_pair(429, std::string("RATE_LIMITED")));
    // One client asks three times at most within the window, whatever the addresses.
    EXPECT_EQ(ask_code_from(port, "127.0.0.2", "b@exemple.fr"),
              std::make_pair(429, std::string("RATE_LIMITED")));
    // Another client still can, until the service has sent its hour's worth.
    EXPECT_EQ(ask_code_from(port, "127.0.0.3", "c@exemple.fr").first, 200);
    EXPECT_EQ(ask_code_from(port, "127.0.0.3", "d@exemple.fr").first, 200);
    EXPECT_EQ(ask_code_from(port, "127.0.0.4", "e@exemple.fr"),
              std::make_pair(503, std::string("SENDING_PAUSED")));
    EXPECT_EQ(mailbox.messages().size(), 4u);
}

TEST_F(ServerTest, CountsTheClientsBehindATrustedProxyByTheirAddressOrNetwork) {
    start(false, [](service_settings& settings) {
        settings.client_code_limit = 2;
        settings.proxy_header = "X-Forwarded-For";
        settings.trusted_proxies = {"127.0.0.2"};
    });
    const auto via_proxy = [&](const std::string& client, const std::string& email) {
        // The client is written last in the header; as the unit test below shows, the rightmost
        // entry is the one used.
        return ask_code_from(port, "127.0.0.2", email, "X-Forwarded-For: 198.51.100.1, " + client + "\r\n")
            .first;
    };
    // An IPv6 client is its /64: another address in it is the same client.
    EXPECT_EQ(via_proxy("2001:db8:1:2::1", "a@exemple.fr"), 200);
    EXPECT_EQ(via_proxy("2001:db8:1:2:ffff::9", "b@exemple.fr"), 200);
    // This is the third request from 2001:db8:1:2::/64, over the limit of 2, while 2001:db8:1:3::1
    // is a different /64 and starts its own count.
    EXPECT_EQ(via_proxy("2001:db8:1:2::7", "c@exemple.fr"), 429);
    EXPECT_EQ(via_proxy("2001:db8:1:3::1", "c@exemple.fr"), 200);
    EXPECT_EQ(via_proxy("203.0.113.5", "d@exemple.fr"), 200);
    // The proxy's own connections are not held to one client's share.
    std::vector<std::unique_ptr<raw_client>> held;
    // Forty connections from the proxy stay open while another proxied request is made; clear
    // closes them.
    for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<raw_client>(port, "127.0.0.1", "127.0.0.2"));
    EXPECT_EQ(via_proxy("203.0.113.6", "e@exemple.fr"), 200);
    held.clear();
    // Anyone else naming a client in that header is counted by its own address.
    for (const std::string claimed : {"203.0.113.7", "203.0.113.8"})
        EXPECT_EQ(ask_code_from(port, "127.0.0.3", "f" + claimed.substr(10) + "@exemple.fr",
                                "X-Forwarded-For: " + claimed + "\r\n")
                      .first,
                  200);
    EXPECT_EQ(ask_code_from(port, "127.0.0.3", "g@exemple.fr", "X-Forwarded-For: 203.0.113.9\r\n").first,
              429);
}

TEST(ClientAddress, NamesTheClientThatTheLimitsCount) {
    // client_of keeps IPv4 as it is, turns an IPv4-mapped address into plain IPv4, reduces IPv6 to
    // its lower-case /64 with any zone dropped, and returns empty for anything that is not an
    // address.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.0.2.4", "192.0.2.4"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"fe80::1%lo", "fe80::/64"},
        {"exemple.fr", ""},
        {"", ""},
    };
    for (const auto& [address, client] : cases) EXPECT_EQ(client_of(address), client) << address;
    const std::set<std::string> proxies{"10.0.0.1"};
    // A trusted peer's header gives its last entry; a header that does not parse, an empty header
    // or an untrusted peer all give the peer's own address.
    EXPECT_EQ(request_address("10.0.0.1", "203.0.113.1, 2001:db8::1", proxies), "2001:db8::1");
    EXPECT_EQ(request_address("10.0.0.1", "nonsense", proxies), "10.0.0.1");
    EXPECT_EQ(request_address("10.0.0.2", "203.0.113.1", proxies), "10.0.0.2");
    EXPECT_EQ(request_address("10.0.0.1", "", proxies), "10.0.0.1");
}

TEST_F(ServerTest, HasNoControlEndpointUnlessAsked) {
    start(false);
    // Without control parts the control path is just an unknown route: 404 for the POST and for
    // the preflight, with no CORS headers.
    auto result = post("/__control/faults", R"({"status":500})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    auto preflight = client->Options("/__control/faults",
                                     {{"Origin", app_origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 404);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Methods"));
    auto after = post("/api/app/organizer/code", code_request);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, MakesTheNextAnswersFailAsTheControlSays) {
    start(true);
    // The queued failures are used up in order, one per matching request. Code requests get 429,
    // then an HTML 500, then 403 with data; draws/send omits its results; the fifth code request
    // then succeeds.
    ASSERT_EQ(post("/__control/faults",
                   R"([{"path":"/api/app/organizer/code","status":429,"statusMessage":"RATE_LIMITED"},
                     {"path":"/api/app/organizer/code","html500":true},
                     {"path":"/api/app/organizer/code","status":403,"statusMessage":"DAILY_LIMIT","data":{"limit":50}},
                     {"path":"/api/app/draws/send","omitResults":true}])")
                  ->status,
              200);
    auto first = post("/api/app/organizer/code", code_request);
    EXPECT_EQ(first->status, 429);
    EXPECT_EQ(code_of(first), "RATE_LIMITED");
    auto second = post("/api/app/organizer/code", code_request);
    EXPECT_EQ(second->status, 500);
    EXPECT_EQ(second->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto third = post("/api/app/organizer/code", code_request);
    EXPECT_EQ(json::parse(third->body)["data"]["limit"], 50);
    auto sent = post("/api/app/draws/send", "{}");
    EXPECT_EQ(sent->status, 200);
    EXPECT_FALSE(json::parse(sent->body).contains("results"));
    EXPECT_EQ(post("/api/app/organizer/code", code_request)->status, 200) << "faults are used up";

    auto requests = client->Get("/__control/requests");
    ASSERT_TRUE(requests);
    const json log = json::parse(requests->body);
    // The five answered API requests are logged, starting with the first code request's exact
    // body; the control request itself is not among them.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0]["body"], code_request);
    EXPECT_EQ(log[3]["path"], "/api/app/draws/send");
}

TEST_F(ServerTest, DelaysAnAnswerAndStillStopsAtOnce) {
    start(true);
    // A 60-second delay for the next answer.
    ASSERT_EQ(post("/__control/faults", R"({"delayMs":60000})")->status, 200);
    // The client's read timeout becomes 300 ms (0 s and 300 000 µs).
    client->set_read_timeout(0, 300'000);
    const auto started = std::chrono::steady_clock::now();
    auto delayed = post("/api/app/organizer/code", code_request);
    EXPECT_FALSE(delayed) << "no answer within the client's time limit";
    server->stop();
    thread.join();
    // Finishing well under the 60-second delay shows that stop does not wait for the delayed
    // answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// The control's clock is the one the service reads: a code outlives its life only on it.
TEST_F(ServerTest, ReadsTheClockThatTheControlMoves) {
    start(true, [](service_settings& settings) { settings.code_ttl_seconds = 60; });
    ASSERT_EQ(post("/api/app/organizer/code", code_request)->status, 200);
    std::string code;
    {
        std::lock_guard lock(mutex);
        code = notices.at(0).substr(std::string("CODE zoe@exemple.fr ").size());
    }
    // Moving the control's clock forward 61 seconds passes the 60-second code life with no real
    // waiting, so verify answers 410.
    ASSERT_EQ(post("/__control/clock", R"({"advanceMs":61000})")->status, 200);
    const auto verified = post("/api/app/organizer/verify", json{{"email", "zoe@exemple.fr"},
                                                                 {"name", "Zoé"},
                                                                 {"code", code},
                                                                 {"deviceId", "d"},
                                                                 {"deviceName", "Poste"}}
                                                                .dump());
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 410);
    EXPECT_EQ(code_of(verified), "CODE_EXPIRED");
}

TEST_F(ServerTest, ConfirmsReceiptThroughThePageOfTheLink) {
    start(true);
    auto asked = post("/api/app/organizer/code", code_request);
    std::string code;
    {
        std::lock_guard lock(mutex);
        code = notices.at(0).substr(std::string("CODE zoe@exemple.fr ").size());
    }
    const std::string token = json::parse(post("/api/app/organizer/verify", json{{"email", "zoe@exemple.fr"},
                                                                                 {"name", "Zoé"},
                                                                                 {"code", code},
                                                                                 {"deviceId", "d"},
                                                                                 {"deviceName", "Poste"}}
                                                                                .dump())
                                              ->body)["token"];
    // One giver, Jean, drawn to Lou; the e-mail sent to Jean carries the confirmation link.
    json body = {
        {"drawId", "d-1"},
        {"deviceId", ""},
        {"organizerName", "Zoé"},
        {"groupName", "Amis"},
        {"total", 3},
        {"resend", false},
        {"options", {{"budget", ""}, {"eventDate", ""}, {"message", ""}}},
        {"items",
         json::array({{{"giver", {{"firstName", "Jean"}, {"lastName", ""}, {"email", "jean@exemple.fr"}}},
                       {"receiver", {{"firstName", "Lou"}, {"lastName", ""}}}}})}};
    auto sent = post("/api/app/draws/send", body.dump(), {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(sent->status, 200);
    // Quoted-printable decoding joins the link back together, so its path can be found in one
    // piece.
    const std::string eml = testing::decode_quoted_printable(mailbox.messages().back());
    const auto at = eml.find("/confirmation/");
    ASSERT_NE(at, std::string::npos);
    // The path is "/confirmation/" plus the 32 characters that follow it.
    const std::string path = eml.substr(at, std::string("/confirmation/").size() + 32);
    auto shown = client->Get(path.c_str());
    EXPECT_EQ(shown->status, 200);
    EXPECT_EQ(shown->body.find("Lou"), std::string::npos) << "the page does not reveal the name drawn";
    // Showing the page confirms nothing; only the POST to the same path sets confirmed in the
    // receipts.
    EXPECT_EQ(client->Get("/__control/receipts")->body.find("\"confirmed\":true"), std::string::npos);
    auto confirmed = client->Post(path.c_str());
    EXPECT_EQ(confirmed->status, 200);
    EXPECT_NE(client->Get("/__control/receipts")->body.find("\"confirmed\":true"), std::string::npos);
    EXPECT_EQ(client->Get("/confirmation/00000000000000000000000000000000")->status, 404);
}

}  // namespace
}  // namespace hottelune::service
