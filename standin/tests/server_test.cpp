// SPDX-License-Identifier: MIT
#include "server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace hottelune::standin {
namespace {

using nlohmann::json;

// The origin the server accepts for CORS. post() sends it on every request so that the tests act
// as the application.
constexpr const char* app_origin = "hottelune://app";

class ServerTest : public ::testing::Test {
 protected:
  // Starts a server on a free port with a temporary mailbox and a 4096-byte body limit, listening
  // on its own thread; control turns the /__control endpoints on. Notices arrive from the server
  // thread, so they are stored under the mutex.
  void start(bool control) {
    Settings settings;
    settings.port = 0;
    settings.mailbox = mailbox.path();
    settings.test_control = control;
    settings.max_body_bytes = 4096;
    server = std::make_unique<Server>(settings, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      notices.push_back(line);
    });
    port = server->bind();
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10, 0);
  }

  // Stops the server, then joins its thread, so the listener ends before the members it uses are
  // destroyed.
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    headers.emplace("Origin", app_origin);
    return client->Post(path.c_str(), headers, body, "application/json");
  }

  // Gives the statusMessage of a JSON error body, or an empty string for a body that is not a JSON
  // object, such as the HTML 500 page.
  static std::string code_of(const httplib::Result& result) {
    const json body = json::parse(result->body, nullptr, false);
    return body.is_object() ? body.value("statusMessage", "") : "";
  }

  testing::TempDir mailbox;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> notices;
};

// A valid code request that several tests reuse.
const std::string code_request = R"({"name":"Zoé","email":"zoe@exemple.fr","deviceId":"d"})";

TEST_F(ServerTest, RefusesASecondListenerOnItsPort) {
  start(false);
  // One answer proves the first stand-in listens (and lets TearDown stop it).
  ASSERT_TRUE(post("/api/app/organizer/code", "{}"));
  Settings second_settings;
  second_settings.port = port;
  second_settings.mailbox = mailbox.path();
  Server second(second_settings, [](const std::string&) {});
  // The port is taken by the first server, so binding it a second time must give -1.
  EXPECT_EQ(second.bind(), -1);
}

// An allowed preflight gets 204 with the allowed method and headers and no credentials header; a
// preflight from any other origin gets 403 with no CORS headers.
TEST_F(ServerTest, AnswersThePreflightOfTheApplicationOnly) {
  start(false);
  const httplib::Headers asked{{"Origin", app_origin},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "authorization,content-type"}};
  auto allowed = client->Options("/api/app/draws/send", asked);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 204);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), app_origin);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_FALSE(allowed->has_header("Access-Control-Allow-Credentials"));

  auto refused = client->Options("/api/app/draws/send", {{"Origin", "https://ailleurs.example"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  // A form of another origin can post without a preflight; it is refused too.
  auto posted = client->Post("/api/app/organizer/code", {{"Origin", "https://ailleurs.example"}}, code_request,
                             "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 403);
  // An empty mailbox shows the refused post did not lead to a code e-mail.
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
    code = notices[0].substr(std::string("CODE zoe@exemple.fr ").size());
  }
  auto verified = post("/api/app/organizer/verify",
                       json{{"email", "zoe@exemple.fr"}, {"name", "Zoé"}, {"code", code}, {"deviceId", "d"},
                            {"deviceName", "Poste"}}.dump());
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->status, 200);
  EXPECT_EQ(json::parse(verified->body)["email"], "zoe@exemple.fr");
}

TEST_F(ServerTest, AnswersBadRequestsWithInvalid) {
  start(false);
  // 5000 bytes is over the 4096-byte limit and gives 413. The byte pair C3 28 is not valid UTF-8
  // and gives 400, as does the unclosed "{". Each of these still carries the CORS header.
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

// Without test_control, /__control paths are unknown (404), and the posted fault has no effect on
// the next request.
TEST_F(ServerTest, HasNoControlEndpointUnlessAsked) {
  start(false);
  auto result = post("/__control/faults", R"({"status":500})");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  auto after = post("/api/app/organizer/code", code_request);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, MakesTheNextAnswersFailAsTheControlSays) {
  start(true);
  // Four faults are queued in order. Each is used once, by the next request whose path matches,
  // and the last one matches only the send path.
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
  // omitResults answers 200 with no results member, even for the invalid body "{}".
  auto sent = post("/api/app/draws/send", "{}");
  EXPECT_EQ(sent->status, 200);
  EXPECT_FALSE(json::parse(sent->body).contains("results"));
  EXPECT_EQ(post("/api/app/organizer/code", code_request)->status, 200) << "faults are used up";

  // The log keeps every service request, faulted ones included: three code requests, one send,
  // then one more code request, five in all, with the send at index 3.
  auto requests = client->Get("/__control/requests");
  ASSERT_TRUE(requests);
  const json log = json::parse(requests->body);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0]["body"], code_request);
  EXPECT_EQ(log[3]["path"], "/api/app/draws/send");
}

TEST_F(ServerTest, DelaysAnAnswerAndStillStopsAtOnce) {
  start(true);
  // A fault with no path and a 60-second delay. The client gives up after 300 ms, and stop() must
  // wake the paused handler, so everything ends well under 20 seconds.
  ASSERT_EQ(post("/__control/faults", R"({"delayMs":60000})")->status, 200);
  client->set_read_timeout(0, 300'000);
  const auto started = std::chrono::steady_clock::now();
  auto delayed = post("/api/app/organizer/code", code_request);
  EXPECT_FALSE(delayed) << "no answer within the client's time limit";
  server->stop();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(ServerTest, ConfirmsReceiptThroughThePageOfTheLink) {
  start(true);
  auto asked = post("/api/app/organizer/code", code_request);
  std::string code;
  {
    std::lock_guard lock(mutex);
    code = notices.at(0).substr(std::string("CODE zoe@exemple.fr ").size());
  }
  const std::string token = json::parse(post("/api/app/organizer/verify",
                                             json{{"email", "zoe@exemple.fr"}, {"name", "Zoé"}, {"code", code},
                                                  {"deviceId", "d"}, {"deviceName", "Poste"}}.dump())
                                            ->body)["token"];
  // An empty deviceId passes because it is not required to have text, and a total of 3 with one
  // item is allowed.
  json body = {{"drawId", "d-1"}, {"deviceId", ""}, {"organizerName", "Zoé"}, {"groupName", "Amis"},
               {"total", 3}, {"resend", false}, {"options", {{"budget", ""}, {"eventDate", ""}, {"message", ""}}},
               {"items", json::array({{{"giver", {{"firstName", "Jean"}, {"lastName", ""}, {"email", "jean@exemple.fr"}}},
                                       {"receiver", {{"firstName", "Lou"}, {"lastName", ""}}}}})}};
  auto sent = post("/api/app/draws/send", body.dump(), {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(sent->status, 200);
  // The e-mail body is quoted-printable, so it is decoded before the link is searched for.
  const std::string eml = testing::decode_quoted_printable(mailbox.messages().back());
  const auto at = eml.find("/confirmation/");
  ASSERT_NE(at, std::string::npos);
  // The path is "/confirmation/" followed by the receipt's 32 hex characters.
  const std::string path = eml.substr(at, std::string("/confirmation/").size() + 32);
  auto shown = client->Get(path.c_str());
  EXPECT_EQ(shown->status, 200);
  // Showing the page with GET does not confirm anything; only the POST that follows does.
  EXPECT_EQ(shown->body.find("Lou"), std::string::npos) << "the page does not reveal the name drawn";
  EXPECT_EQ(client->Get("/__control/receipts")->body.find("\"confirmed\":true"), std::string::npos);
  auto confirmed = client->Post(path.c_str());
  EXPECT_EQ(confirmed->status, 200);
  EXPECT_NE(client->Get("/__control/receipts")->body.find("\"confirmed\":true"), std::string::npos);
  // An unknown receipt gets 404.
  EXPECT_EQ(client->Get("/confirmation/00000000000000000000000000000000")->status, 404);
}

}  // namespace
}  // namespace hottelune::standin
