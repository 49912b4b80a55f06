// SPDX-License-Identifier: MIT
// The participants' pages on the service's side, on the SQLite file and on PostgreSQL: the page's
// operations and their limits, the organizer's, and the notifications with their stop link.
#include "pages.hpp"
#include "entry_rules.hpp"
#include "service.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "postgres_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::decode_header;
using testing::decode_quoted_printable;
using testing::header;

// An id or a secret of the exact length the page makes them, from a readable seed.
std::string id_of(std::string seed) {
    // Pads the seed with 'x' to 22 characters, or truncates it if longer. For example, "pageA"
    // becomes "pageA" followed by 17 x's. id_of("n" + id_of("pageS")) is 23 characters before the
    // resize, so it keeps "npageS" and 16 x's. The INVALID cases add a space or a 23rd character
    // to such an id.
    seed.resize(22, 'x');
    return seed;
}
std::string secret_of(std::string seed) {
    // Pads the seed with 'S' to 43 characters, or truncates it. Write secrets and page keys are
    // built this way, so "w1" and "w2" are different secrets of the same valid length.
    seed.resize(43, 'S');
    return seed;
}

// Every test runs twice: once with the parameter "sqlite" and once with "postgres". The parameter
// only picks the store in SetUp; everything after that goes through the same service calls.
class PagesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The PostgreSQL run is skipped when no server is available, and each test gets a fresh
        // database. Only this branch sets a 32-character payload key; the SQLite branch leaves it
        // unset.
        if (std::string(GetParam()) == "postgres") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            auto& server = testing::postgres_server::shared();
            settings.database = server.fresh_database();
            settings.database_username = server.login().username;
            settings.database_password = server.login().password;
            settings.payload_key = std::string(32, 'k');
        } else {
            // The SQLite file lives in this test's own temporary directory, so no test sees
            // another's data.
            settings.database = database.path() / "service.sqlite";
        }
        settings.mailbox = mailbox.path();
        settings.port = 8787;
        settings.from_address = "tirage@hottelune.example";
        // The service must exist before organizer() calls it. Each test then starts with one
        // signed-in organizer, Zoé, and draw-1 sent to a and b.
        make();
        zoe = organizer("zoe@exemple.fr");
        // Two participants, each with a page whose receipt is that of their draw e-mail.
        send(zoe, "draw-1", {"a@exemple.fr", "b@exemple.fr"});
        // record reads the confirmation receipt from the draw e-mail just delivered, so it must
        // come after send. Each page is then bound to the same receipt that its holder's e-mail
        // carries.
        record(zoe_email, "draw-1", "a@exemple.fr", page_a, notify_a);
        record(zoe_email, "draw-1", "b@exemple.fr", page_b, notify_b);
    }

    // The clock lambda returns the fixture's `now`, so a test moves the service's time just by
    // adding to `now`. Each notice line is appended to `notices`, where organizer() finds the
    // sign-in code. Calling make again builds a second service over the same settings and store.
    void make() {
        service = std::make_unique<draw_service>(
            settings, [this] { return now; }, [this](const std::string& line) { notices.push_back(line); });
    }
    // Goes through the current service each time. After service.reset() and make(), a reference
    // held from earlier would point into the destroyed instance.
    page_service& pages() { return service->pages(); }

    // Signs an organizer in through the code flow and returns the bearer token, or "" if verify
    // gives none. A failed status is recorded as a failure but does not stop the test.
    std::string organizer(const std::string& email) {
        EXPECT_EQ(
            service->request_code(json{{"name", "Zoé"}, {"email", email}, {"deviceId", "d1"}}.dump()).status,
            200);
        std::string code;
        for (const auto& line : notices)
            if (line.rfind("CODE " + email + " ", 0) == 0) code = line.substr(6 + email.size());
        const auto answer = service->verify(json{
            {"email", email}, {"name", "Zoé"}, {"code", code}, {"deviceId", "d1"}, {"deviceName", "Poste"}}
                                                .dump());
        EXPECT_EQ(answer.status, 200);
        return answer.body.value("token", "");
    }

    // Builds a send request with one item per giver. All givers and receivers share the same
    // placeholder names, which lets the notification test check that no name leaks. Items carry no
    // page member; with_page adds one where a test needs it.
    static json sending(const std::string& draw, const std::vector<std::string>& givers) {
        json items = json::array();
        for (std::size_t i = 0; i < givers.size(); ++i)
            items.push_back({{"giver", {{"firstName", "Giverin"}, {"lastName", "Nom"}, {"email", givers[i]}}},
                             {"receiver", {{"firstName", "Receverin"}, {"lastName", "Nom"}}}});
        return json{{"drawId", draw},
                    {"deviceId", "d1"},
                    {"organizerName", "Zoé"},
                    {"groupName", "Famille"},
                    {"total", 6},
                    {"resend", false},
                    {"options", {{"budget", ""}, {"eventDate", ""}, {"message", ""}}},
                    {"items", std::move(items)}};
    }

    json_answer send_body(const std::string& token, const json& body) {
        return service->send(body.dump(), "Bearer " + token);
    }
    // Because these are fatal assertions inside a void helper, a failure returns from send only.
    // Google Test then marks the test as failed.
    void send(const std::string& token, const std::string& draw, const std::vector<std::string>& givers) {
        const auto answer = send_body(token, sending(draw, givers));
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        for (const auto& result : answer.body["results"]) ASSERT_EQ(result["ok"], true) << result.dump();
    }

    // The bodies of the e-mails to the address, decoded, oldest first.
    std::vector<std::string> mails_to(const std::string& address) {
        // Matches the To header by substring, and puts the decoded subject on the first line
        // before the decoded body. The mailbox lists messages in the order they were written,
        // which the tests rely on.
        std::vector<std::string> out;
        for (const auto& message : mailbox.messages())
            if (header(message, "To").find(address) != std::string::npos)
                out.push_back(decode_header(header(message, "Subject")) + "\n" +
                              decode_quoted_printable(message));
        return out;
    }

    // Scans every mail to the address and keeps the last /confirmation/ receipt of 32 hex digits.
    // It returns an empty string when no mail carries one, which record treats as a failure.
    std::string last_receipt(const std::string& address) {
        std::string receipt;
        for (const auto& body : mails_to(address)) {
            std::smatch found;
            if (std::regex_search(body, found, std::regex("/confirmation/([0-9a-f]{32})")))
                receipt = found[1];
        }
        return receipt;
    }

    // Registers a page with a fixed key and card "Y2FyZA", plus its notification channel and an
    // optional last day in ms. The page is tied to the organizer, the draw, the holder's address
    // and the receipt of the holder's latest e-mail. Calling it again for the same page changes
    // that page's channel settings, as the notification test does for b.
    void record(const std::string& organizer_email, const std::string& draw, const std::string& holder,
                const std::string& page, const std::string& notify, std::optional<std::int64_t> until = {}) {
        const std::string receipt = last_receipt(holder);
        ASSERT_FALSE(receipt.empty()) << holder;
        pages().record_sent_page(sent_page{page, secret_of("key"), "Y2FyZA", notify, until}, organizer_email,
                                 draw, holder, receipt);
    }

    // A request of the page from one client.
    json_answer call(json_answer (page_service::*operation)(const std::string&, const std::string&),
                     const json& body, const std::string& client = "192.0.2.1") {
        // Sends the JSON body as text along with a client address. The default address is shared
        // by most calls, so they all count against one per-client limit.
        return (pages().*operation)(body.dump(), client);
    }
    // Every error answer is checked by its statusMessage. An answer without one yields "".
    static std::string code(const json_answer& answer) { return answer.body.value("statusMessage", ""); }

    testing::temp_dir database;
    testing::temp_dir mailbox;
    service_settings settings;
    // A fixed epoch time in milliseconds, so expected timestamps can be written as `now` or as
    // offsets from it.
    std::int64_t now = 1'797'000'000'000;
    std::vector<std::string> notices;
    std::unique_ptr<draw_service> service;
    std::string zoe;
    // zoe holds the bearer token, while zoe_email is the address that pages are recorded under.
    const std::string zoe_email = "zoe@exemple.fr";
    const std::string page_a = id_of("pageA"), page_b = id_of("pageB");
    const std::string notify_a = id_of("notifyA"), notify_b = id_of("notifyB");
};

TEST_P(PagesTest, CountsOpensAndConfirmsTheLatestEMailsReceipt) {
    // view returns nothing for an unknown id and for a path-like string, so ids are validated
    // before any lookup.
    const auto view = pages().view(page_a);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, "active");
    EXPECT_EQ(view->card, "Y2FyZA");
    EXPECT_FALSE(pages().view(id_of("unknown")));
    EXPECT_FALSE(pages().view("../../etc"));

    // Kept before the clock moves, because opened answers with the page's full history of open
    // times, not just the latest one.
    const std::int64_t first = now;
    auto opened = call(&page_service::opened, {{"page", page_a}});
    ASSERT_EQ(opened.status, 200) << opened.body.dump();
    EXPECT_EQ(opened.body, json({{"opens", {first}}}));
    now += 5000;
    opened = call(&page_service::opened, {{"page", page_a}});
    EXPECT_EQ(opened.body, json({{"opens", {first, first + 5000}}}));
    EXPECT_EQ(call(&page_service::opened, {{"page", page_b}}).body, json({{"opens", {now}}}))
        << "each page its own";

    // Opening a page twice has confirmed nothing yet: only the receipt call marks the e-mail as
    // received.
    EXPECT_EQ(service->draw_receipts(json{{"drawId", "draw-1"}, {"deviceId", "d1"}}.dump(), "Bearer " + zoe)
                  .body["receipts"]
                  .size(),
              0u);
    const auto receipt = call(&page_service::receipt, {{"page", page_a}});
    EXPECT_EQ(receipt.status, 200) << receipt.body.dump();
    EXPECT_EQ(receipt.body, json::object());
    const auto receipts =
        service->draw_receipts(json{{"drawId", "draw-1"}, {"deviceId", "d1"}}.dump(), "Bearer " + zoe);
    // The confirmation is stamped with the clock at the receipt call, which is first + 5000 here.
    // It appears under the holder's address, not under the page id.
    EXPECT_EQ(receipts.body["receipts"],
              json::array({json{{"email", "a@exemple.fr"}, {"confirmedAt", now}}}));

    EXPECT_EQ(code(call(&page_service::opened, {{"page", id_of("unknown")}})), "NOT_FOUND");
    EXPECT_EQ(code(call(&page_service::receipt, {{"page", id_of("unknown")}})), "NOT_FOUND");
    // In order: too short, not a string, missing, a space inside a 22-character id, and 23
    // characters. Each is rejected as INVALID rather than NOT_FOUND.
    for (const json& bad : {json{{"page", "short"}}, json{{"page", 3}}, json::object(),
                            json{{"page", id_of("with space ")}}, json{{"page", id_of("p") + "x"}}})
        EXPECT_EQ(code(call(&page_service::opened, bad)), "INVALID") << bad.dump();
    // A body that is not JSON gets the same INVALID answer as a malformed one.
    EXPECT_EQ(code(pages().opened("not json", "192.0.2.1")), "INVALID");
}

TEST_P(PagesTest, ListsAreClaimedByTheFirstWriteSecretAndKeptAsSealed) {
    const std::string list = id_of("listA");
    // A list nobody has written yet still answers 200, with null data and a null save time.
    EXPECT_EQ(call(&page_service::blob_get, {{"id", list}}).body,
              json({{"data", nullptr}, {"savedAt", nullptr}}));

    // The first write with any well-formed secret claims the list. Its answer carries the save
    // time, which is the current clock.
    const std::int64_t saved = now;
    auto put =
        call(&page_service::blob_put, {{"id", list}, {"write", secret_of("w1")}, {"data", "c2VhbGVk"}});
    ASSERT_EQ(put.status, 200) << put.body.dump();
    EXPECT_EQ(put.body, json({{"savedAt", saved}}));
    now += 1000;
    // A second secret is refused with 403, and the test checks that neither the data nor the save
    // time changed.
    const auto stolen =
        call(&page_service::blob_put, {{"id", list}, {"write", secret_of("w2")}, {"data", "b3RoZXI"}});
    EXPECT_EQ(stolen.status, 403);
    EXPECT_EQ(code(stolen), "FORBIDDEN");
    EXPECT_EQ(call(&page_service::blob_get, {{"id", list}}).body,
              json({{"data", "c2VhbGVk"}, {"savedAt", saved}}));
    // The claiming secret can overwrite, and savedAt moves to the new clock, 1000 ms later.
    put = call(&page_service::blob_put, {{"id", list}, {"write", secret_of("w1")}, {"data", "bmV3"}});
    EXPECT_EQ(put.body, json({{"savedAt", now}}));
    EXPECT_EQ(call(&page_service::blob_get, {{"id", list}}).body, json({{"data", "bmV3"}, {"savedAt", now}}));

    // A thread's id is no list: neither read nor written as one, whatever the secret.
    const std::string thread = id_of("threadA");
    ASSERT_EQ(call(&page_service::thread_post,
                   {{"id", thread}, {"write", secret_of("t")}, {"data", "cQ"}, {"kind", "question"}})
                  .status,
              200);
    // Ids are typed by their first use: a thread's id is refused as a list even with the thread's
    // own secret, and reads back as an empty list.
    EXPECT_EQ(
        code(call(&page_service::blob_put, {{"id", thread}, {"write", secret_of("t")}, {"data", "eA"}})),
        "FORBIDDEN");
    EXPECT_EQ(call(&page_service::blob_get, {{"id", thread}}).body["data"], nullptr);

    // Data of exactly contract::page_blob_length characters is accepted, while one more character
    // is TOO_LARGE.
    const std::string largest(contract::page_blob_length, 'A');
    EXPECT_EQ(
        call(&page_service::blob_put, {{"id", list}, {"write", secret_of("w1")}, {"data", largest}}).status,
        200);
    EXPECT_EQ(code(call(&page_service::blob_put,
                        {{"id", list}, {"write", secret_of("w1")}, {"data", largest + "A"}})),
              "TOO_LARGE");
    // A body of 33 KiB of spaces is not even JSON, yet it gets TOO_LARGE rather than INVALID, so
    // the size cap is checked before parsing.
    EXPECT_EQ(code(pages().blob_put(std::string(33 * 1024, ' '), "192.0.2.1")), "TOO_LARGE")
        << "the body's cap";
    // In order: readable text instead of sealed data, empty data, a short secret, a missing
    // secret, a malformed channel id, and a thread kind on a list write.
    const std::vector<json> malformed{
        {{"id", list},
         {"write", secret_of("w1")},
         {"data", "Ma liste : un livre"}},  // readable: never stored
        {{"id", list}, {"write", secret_of("w1")}, {"data", ""}},
        {{"id", list}, {"write", "court"}, {"data", "eA"}},
        {{"id", list}, {"data", "eA"}},
        {{"id", list}, {"write", secret_of("w1")}, {"data", "eA"}, {"notify", "x"}},
        {{"id", list}, {"write", secret_of("w1")}, {"data", "eA"}, {"kind", "question"}},
    };
    for (const auto& body : malformed)
        EXPECT_EQ(code(call(&page_service::blob_put, body)), "INVALID") << body.dump();
    // None of the rejected writes touched the stored list: it still holds the largest data.
    EXPECT_EQ(call(&page_service::blob_get, {{"id", list}}).body["data"], largest);
}

TEST_P(PagesTest, ThreadsOnlyGrowAndStopAtTheirLimit) {
    const std::string thread = id_of("thread1");
    // An unknown thread reads as an empty message list, not as NOT_FOUND.
    EXPECT_EQ(call(&page_service::thread_get, {{"id", thread}}).body, json({{"messages", json::array()}}));
    const std::int64_t asked = now;
    auto posted = call(&page_service::thread_post,
                       {{"id", thread}, {"write", secret_of("t")}, {"data", "cTE"}, {"kind", "question"}});
    ASSERT_EQ(posted.status, 200) << posted.body.dump();
    // A post answers with its time. Messages come back in posting order, each with its data and
    // time, and without its kind.
    EXPECT_EQ(posted.body, json({{"at", asked}}));
    now += 1000;
    ASSERT_EQ(call(&page_service::thread_post,
                   {{"id", thread}, {"write", secret_of("t")}, {"data", "YTE"}, {"kind", "answer"}})
                  .status,
              200);
    EXPECT_EQ(call(&page_service::thread_get, {{"id", thread}}).body,
              json({{"messages", {{{"data", "cTE"}, {"at", asked}}, {{"data", "YTE"}, {"at", now}}}}}));
    // The thread was claimed by secret_of("t"), so another secret cannot post to it.
    EXPECT_EQ(code(call(&page_service::thread_post,
                        {{"id", thread}, {"write", secret_of("u")}, {"data", "eA"}, {"kind", "question"}})),
              "FORBIDDEN");
    // A list's id is no thread.
    ASSERT_EQ(
        call(&page_service::blob_put, {{"id", id_of("list")}, {"write", secret_of("t")}, {"data", "eA"}})
            .status,
        200);
    EXPECT_EQ(
        code(call(&page_service::thread_post,
                  {{"id", id_of("list")}, {"write", secret_of("t")}, {"data", "eA"}, {"kind", "question"}})),
        "FORBIDDEN");
    // Reading a list's id as a thread yields no messages instead of the list's data.
    EXPECT_EQ(call(&page_service::thread_get, {{"id", id_of("list")}}).body["messages"], json::array());

    EXPECT_EQ(
        code(call(&page_service::thread_post, {{"id", thread},
                                               {"write", secret_of("t")},
                                               {"data", std::string(contract::page_message_length + 1, 'A')},
                                               {"kind", "question"}})),
        "TOO_LARGE");
    // In order: a missing kind, the list kind on a thread, and readable text instead of sealed
    // data.
    for (const json& bad :
         {json{{"id", thread}, {"write", secret_of("t")}, {"data", "eA"}},
          json{{"id", thread}, {"write", secret_of("t")}, {"data", "eA"}, {"kind", "list"}},
          json{{"id", thread}, {"write", secret_of("t")}, {"data", "Bonjour !"}, {"kind", "answer"}}})
        EXPECT_EQ(code(call(&page_service::thread_post, bad)), "INVALID") << bad.dump();

    // Both rate limits are raised so that only the thread's message cap can stop the loop.
    // Otherwise the default per-id or per-client limit would cut in first.
    pages().limits.per_id = 1000;
    pages().limits.per_client = 1000;
    const std::string full = id_of("thread2");
    for (int i = 0; i < pages().limits.thread_messages; ++i)
        ASSERT_EQ(call(&page_service::thread_post,
                       {{"id", full}, {"write", secret_of("t")}, {"data", "bQ"}, {"kind", "question"}})
                      .status,
                  200)
            << i;
    // Once the thread holds limits.thread_messages messages, any further post is TOO_LARGE,
    // whatever its kind, and the count stays at the cap.
    EXPECT_EQ(code(call(&page_service::thread_post,
                        {{"id", full}, {"write", secret_of("t")}, {"data", "bQ"}, {"kind", "answer"}})),
              "TOO_LARGE");
    EXPECT_EQ(call(&page_service::thread_get, {{"id", full}}).body["messages"].size(),
              static_cast<std::size_t>(pages().limits.thread_messages));
}

TEST_P(PagesTest, LimitsRequestsPerIdAndPerClient) {
    const std::string list = id_of("busy");
    // Spreads limits.per_id reads of one id over three clients, so no single client's limit is
    // what cuts in.
    for (int i = 0; i < pages().limits.per_id; ++i)
        ASSERT_EQ(call(&page_service::blob_get, {{"id", list}}, "192.0.2." + std::to_string(i % 3)).status,
                  200)
            << i;
    const auto limited = call(&page_service::blob_get, {{"id", list}}, "192.0.2.9");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(code(limited), "RATE_LIMITED") << "per id, whichever client asks";
    // The per-id limit binds only that id: the same client reads another id right away.
    EXPECT_EQ(call(&page_service::blob_get, {{"id", id_of("other")}}, "192.0.2.9").status, 200);

    // With a per-client limit of 5, four opens and one thread read use up this client's quota. The
    // sixth request, a read of an id never asked before, is refused.
    pages().limits.per_client = 5;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(call(&page_service::opened, {{"page", page_a}}, "198.51.100.7").status, 200) << i;
    ASSERT_EQ(call(&page_service::thread_get, {{"id", id_of("t")}}, "198.51.100.7").status, 200);
    EXPECT_EQ(code(call(&page_service::blob_get, {{"id", id_of("fresh")}}, "198.51.100.7")), "RATE_LIMITED")
        << "per client, whichever id it asks";
    EXPECT_EQ(call(&page_service::blob_get, {{"id", id_of("fresh")}}, "198.51.100.8").status, 200);
    // After one window, both the client's count and the busy id's count are cleared.
    now += pages().limits.window_ms;
    EXPECT_EQ(call(&page_service::blob_get, {{"id", id_of("fresh")}}, "198.51.100.7").status, 200);
    EXPECT_EQ(call(&page_service::blob_get, {{"id", list}}, "192.0.2.9").status, 200);
}

TEST_P(PagesTest, RetiresAndReplacesOnlyTheOrganizersPages) {
    const std::string jean = organizer("jean@exemple.fr");
    // Wraps retire with the token as a bearer header.
    const auto retire = [&](const std::string& token, const json& body) {
        return pages().retire(body.dump(), "Bearer " + token);
    };
    // Another organizer, even naming the draw's id, changes nothing.
    EXPECT_EQ(retire(jean, {{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {page_a}}, {"reason", "left"}})
                  .status,
              200);
    EXPECT_EQ(pages().view(page_a)->state, "active");
    EXPECT_EQ(retire(zoe, {{"drawId", "draw-2"}, {"deviceId", "d"}, {"pages", {page_a}}, {"reason", "left"}})
                  .status,
              200);
    EXPECT_EQ(pages().view(page_a)->state, "active") << "another draw's id";

    // An unknown id in the list is passed over, while page_a takes the reason as its state.
    ASSERT_EQ(
        retire(
            zoe,
            {{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {page_a, id_of("nope")}}, {"reason", "left"}})
            .status,
        200);
    const auto left = pages().view(page_a);
    EXPECT_EQ(left->state, "left");
    EXPECT_TRUE(left->card.empty()) << "a retired link shows no card";
    // A retired page answers RETIRED with status 410, both when opened and when asked for a
    // receipt.
    EXPECT_EQ(code(call(&page_service::opened, {{"page", page_a}})), "RETIRED");
    EXPECT_EQ(call(&page_service::opened, {{"page", page_a}}).status, 410);
    EXPECT_EQ(code(call(&page_service::receipt, {{"page", page_a}})), "RETIRED");
    // A second retire with another reason does not overwrite the first state.
    EXPECT_EQ(
        retire(zoe, {{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {page_a}}, {"reason", "redrawn"}})
            .status,
        200);
    EXPECT_EQ(pages().view(page_a)->state, "left") << "a retired page stays as it was retired";
    // In order: "replaced" is refused as a retire reason, as are an empty page list, a malformed
    // id and a missing page list.
    for (const json& bad :
         {json{{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {page_b}}, {"reason", "replaced"}},
          json{{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", json::array()}, {"reason", "left"}},
          json{{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {"x"}}, {"reason", "left"}},
          json{{"drawId", "draw-1"}, {"deviceId", "d"}, {"reason", "left"}}})
        EXPECT_EQ(code(retire(zoe, bad)), "INVALID") << bad.dump();
    // An unknown bearer token is told apart from a valid organizer who matches nothing.
    EXPECT_EQ(
        code(retire("nobody",
                    {{"drawId", "draw-1"}, {"deviceId", "d"}, {"pages", {page_b}}, {"reason", "left"}})),
        "ORGANIZER_UNKNOWN");

    // Builds a replace request that puts a fresh page with card "bmV3" in place of the old id in
    // draw-1.
    const auto replace = [&](const std::string& token, const std::string& old, const std::string& fresh) {
        return pages().replace(json{{"drawId", "draw-1"},
                                    {"deviceId", "d"},
                                    {"old", old},
                                    {"page", {{"id", fresh}, {"card", "bmV3"}}}}
                                   .dump(),
                               "Bearer " + token);
    };
    // b is opened once here, so the fresh page's single open below shows that opens do not carry
    // over.
    ASSERT_EQ(call(&page_service::opened, {{"page", page_b}}).status, 200);
    // Another organizer's replace is NOT_FOUND and leaves b active.
    EXPECT_EQ(code(replace(jean, page_b, id_of("pageC"))), "NOT_FOUND");
    EXPECT_EQ(pages().view(page_b)->state, "active");
    // A retired page cannot be replaced. Reusing the old id as the new one is INVALID.
    EXPECT_EQ(code(replace(zoe, page_a, id_of("pageC"))), "RETIRED");
    EXPECT_EQ(code(replace(zoe, page_b, page_b)), "INVALID");
    now += 1000;
    const auto replaced = replace(zoe, page_b, id_of("pageC"));
    ASSERT_EQ(replaced.status, 200) << replaced.body.dump();
    // The old page keeps state "replaced" with no card, and the new id shows the new card.
    EXPECT_EQ(pages().view(page_b)->state, "replaced");
    EXPECT_TRUE(pages().view(page_b)->card.empty());
    EXPECT_EQ(pages().view(id_of("pageC"))->card, "bmV3");
    EXPECT_EQ(call(&page_service::opened, {{"page", id_of("pageC")}}).body, json({{"opens", {now}}}))
        << "opens start afresh";
    // The new link confirms the e-mail that the old one did.
    ASSERT_EQ(call(&page_service::receipt, {{"page", id_of("pageC")}}).status, 200);
    EXPECT_EQ(service->draw_receipts(json{{"drawId", "draw-1"}, {"deviceId", "d1"}}.dump(), "Bearer " + zoe)
                  .body["receipts"],
              json::array({json{{"email", "b@exemple.fr"}, {"confirmedAt", now}}}));
    // Replacing with an id that already exists is refused, even though page_a is retired.
    EXPECT_EQ(code(replace(zoe, id_of("pageC"), page_a)), "INVALID") << "an id already used";
}

TEST_P(PagesTest, NotifiesOncePerHourAndKindUntilTheLastDayOrAStop) {
    // Channel b gets a last day; a's ends 60 days after its sending.
    record(zoe_email, "draw-1", "b@exemple.fr", page_b, notify_b, now + 1'800'000);
    // Writes one list, with a list notification on the given channel.
    const auto put_list = [&](const std::string& notify) {
        return call(&page_service::blob_put, {{"id", id_of("listB")},
                                              {"write", secret_of("w")},
                                              {"data", "eA"},
                                              {"notify", notify},
                                              {"kind", "list"}});
    };
    // Posts one message of the given kind to one thread, notifying the given channel.
    const auto ask = [&](const std::string& notify, const std::string& kind) {
        return call(&page_service::thread_post, {{"id", id_of("thr")},
                                                 {"write", secret_of("w")},
                                                 {"data", "eA"},
                                                 {"kind", kind},
                                                 {"notify", notify}});
    };
    // Runs resume_abandoned until it reports nothing done, so queued notification mails reach the
    // mailbox before it is counted.
    const auto delivered = [&] {
        while (service->resume_abandoned() > 0) {
        }
    };
    // Counted first because a already holds the draw e-mail, and every later count is an offset
    // from this.
    const std::size_t before = mails_to("a@exemple.fr").size();
    ASSERT_EQ(put_list(notify_a).status, 200);
    delivered();
    auto mails = mails_to("a@exemple.fr");
    ASSERT_EQ(mails.size(), before + 1);
    const std::string mail = mails.back();
    EXPECT_NE(mail.find("Du nouveau sur ta page du tirage"), std::string::npos) << mail;
    EXPECT_NE(mail.find("La personne que tu gâtes a mis à jour sa liste d'idées."), std::string::npos)
        << mail;
    EXPECT_NE(mail.find("Ouvre ta page du tirage avec le lien de ton email du tirage."), std::string::npos);
    // The placeholder names from sending() and the organizer's name must not appear anywhere in
    // the notification.
    EXPECT_EQ(mail.find("Giverin"), std::string::npos) << "names nobody";
    EXPECT_EQ(mail.find("Receverin"), std::string::npos) << "names nobody";
    EXPECT_EQ(mail.find("Zoé"), std::string::npos) << "names nobody";
    std::smatch stop;
    // The stop link carries the channel id (22 characters) and a mac of 64 hex digits. Both are
    // kept for the stop requests below.
    ASSERT_TRUE(std::regex_search(
        mail, stop, std::regex("http://127\\.0\\.0\\.1:8787/n/([A-Za-z0-9_-]{22})\\?s=([0-9a-f]{64})")))
        << mail;
    EXPECT_EQ(stop[1], notify_a);

    // Within the hour: none more of the kind; other kinds still go, each once.
    now += 3'600'000 - 1;
    ASSERT_EQ(put_list(notify_a).status, 200);
    ASSERT_EQ(ask(notify_a, "question").status, 200);
    ASSERT_EQ(ask(notify_a, "question").status, 200);
    ASSERT_EQ(ask(notify_a, "answer").status, 200);
    delivered();
    mails = mails_to("a@exemple.fr");
    // Only two more mails arrive: one for the two questions and one for the answer. The repeated
    // list write sends nothing.
    ASSERT_EQ(mails.size(), before + 3);
    EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                            [](const std::string& m) {
                                return m.find("Ton Père Noël secret t'a posé une question.") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                            [](const std::string& m) {
                                return m.find("La personne que tu gâtes t'a répondu.") != std::string::npos;
                            }),
              1);
    // Exactly one hour after the first list mail, the list kind may send again.
    now += 1;
    ASSERT_EQ(put_list(notify_a).status, 200);
    delivered();
    EXPECT_EQ(mails_to("a@exemple.fr").size(), before + 4) << "an hour after the last one";

    // Channel b: nothing from its last day on.
    const std::size_t b_before = mails_to("b@exemple.fr").size();
    ASSERT_EQ(put_list(notify_b).status, 200);
    delivered();
    EXPECT_EQ(mails_to("b@exemple.fr").size(), b_before) << "past its last day";
    // An unknown channel: the write is kept, nobody is written to.
    ASSERT_EQ(put_list(id_of("nobody")).status, 200);

    // The stop link: a GET shows a button and changes nothing, a wrong mac is refused, a POST stops.
    http_request request;
    request.path = "/n/" + notify_a;
    request.method = "GET";
    request.query = "s=" + std::string(stop[2]);
    const auto shown = pages().serve(request);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("<button type=\"submit\">Ne plus recevoir ces notifications</button>"),
              std::string::npos);
    http_request forged = request;
    forged.method = "POST";
    // A mac of zeros and a's valid mac on b's path are both answered 404, so the mac is bound to
    // its channel id.
    forged.query = "s=" + std::string(64, '0');
    EXPECT_EQ(pages().serve(forged)->status, 404);
    forged.path = "/n/" + notify_b;
    forged.query = request.query;
    EXPECT_EQ(pages().serve(forged)->status, 404) << "a's mac does not stop b";
    // A full hour later, so the question mail goes out under the hourly limit. This shows the
    // channel was still on.
    now += 3'600'000;
    ASSERT_EQ(ask(notify_a, "question").status, 200);
    delivered();
    EXPECT_EQ(mails_to("a@exemple.fr").size(), before + 5) << "still on after the GET and the forged POSTs";
    request.method = "POST";
    // Only the POST with the right mac stops a. After it, a question and a list write in a new
    // hour send nothing.
    EXPECT_EQ(pages().serve(request)->status, 200);
    now += 3'600'000;
    ASSERT_EQ(ask(notify_a, "question").status, 200);
    ASSERT_EQ(put_list(notify_a).status, 200);
    delivered();
    EXPECT_EQ(mails_to("a@exemple.fr").size(), before + 5) << "stopped";

    // The same link from another instance of the service with the same key.
    service.reset();
    make();
    request.method = "GET";
    EXPECT_EQ(service->pages().serve(request)->status, 200);
}

TEST_P(PagesTest, ASendingWithPagesLinksEachGiverToTheirPage) {
    // Gives one item a page: its key is derived from the first five characters of the page id, and
    // its channel is id_of("n" + page id).
    const auto with_page = [](json body, std::size_t item, const std::string& page, const std::string& card) {
        body["items"][item]["page"] = {{"id", page},
                                       {"key", secret_of("keyOf" + page.substr(0, 5))},
                                       {"card", card},
                                       {"notify", id_of("n" + page)}};
        return body;
    };
    json body = with_page(sending("draw-9", {"c@exemple.fr", "d@exemple.fr"}), 0, id_of("pageS"), "Y2FyZDE");
    const auto sent = send_body(zoe, body);
    ASSERT_EQ(sent.status, 200) << sent.body.dump();
    for (const auto& result : sent.body["results"]) EXPECT_EQ(result["ok"], true);

    const auto c_mails = mails_to("c@exemple.fr");
    ASSERT_EQ(c_mails.size(), 1u);
    // The page key travels only after the '#' of the page link. The mail with a page has no
    // confirmation link and no received button.
    EXPECT_NE(c_mails[0].find("http://127.0.0.1:8787/p/" + id_of("pageS") + "#" + secret_of("keyOfpageS")),
              std::string::npos)
        << c_mails[0];
    EXPECT_NE(c_mails[0].find(">Ouvrir ma page du tirage</a>"), std::string::npos);
    EXPECT_EQ(c_mails[0].find("/confirmation/"), std::string::npos);
    EXPECT_EQ(c_mails[0].find("J'ai bien reçu mon email"), std::string::npos);
    const auto d_mails = mails_to("d@exemple.fr");
    ASSERT_EQ(d_mails.size(), 1u);
    // The second item has no page, so its mail keeps the confirmation link and the received
    // button.
    EXPECT_NE(d_mails[0].find("/confirmation/"), std::string::npos) << "an item without a page: as before";
    EXPECT_NE(d_mails[0].find(">J'ai bien reçu mon email</a>"), std::string::npos);

    EXPECT_EQ(pages().view(id_of("pageS"))->card, "Y2FyZDE");
    ASSERT_EQ(call(&page_service::opened, {{"page", id_of("pageS")}}).status, 200);
    // The giver's own channel, at their address.
    ASSERT_EQ(call(&page_service::blob_put, {{"id", id_of("l")},
                                             {"write", secret_of("w")},
                                             {"data", "eA"},
                                             {"kind", "list"},
                                             {"notify", id_of("n" + id_of("pageS"))}})
                  .status,
              200);
    while (service->resume_abandoned() > 0) {
    }
    ASSERT_EQ(mails_to("c@exemple.fr").size(), 2u);
    EXPECT_NE(mails_to("c@exemple.fr")[1].find("Du nouveau sur ta page du tirage"), std::string::npos);

    // A resend: the same page, its card replaced, its opens kept, its receipt the new e-mail's.
    now += 60'000;
    json resend = with_page(sending("draw-9", {"c@exemple.fr"}), 0, id_of("pageS"), "Y2FyZDI");
    resend["resend"] = true;
    ASSERT_EQ(send_body(zoe, resend).status, 200);
    EXPECT_EQ(pages().view(id_of("pageS"))->card, "Y2FyZDI");
    // Two opens: the one from before the resend is kept and this one is added.
    EXPECT_EQ(call(&page_service::opened, {{"page", id_of("pageS")}}).body["opens"].size(), 2u);
    ASSERT_EQ(call(&page_service::receipt, {{"page", id_of("pageS")}}).status, 200);
    const auto receipts =
        service->draw_receipts(json{{"drawId", "draw-9"}, {"deviceId", "d1"}}.dump(), "Bearer " + zoe);
    // The receipt confirms c's address in draw-9, stamped at the current clock.
    EXPECT_EQ(receipts.body["receipts"],
              json::array({json{{"email", "c@exemple.fr"}, {"confirmedAt", now}}}));

    // A page id is one organizer's, in one draw.
    const std::string jean = organizer("jean@exemple.fr");
    // Each send that reuses pageS, whether from another organizer or another draw, is refused
    // whole. pageS keeps its card, and x gets no mail at all.
    EXPECT_EQ(
        code(send_body(jean, with_page(sending("draw-9", {"x@exemple.fr"}), 0, id_of("pageS"), "aGFjaw"))),
        "INVALID");
    EXPECT_EQ(
        code(send_body(zoe, with_page(sending("draw-8", {"x@exemple.fr"}), 0, id_of("pageS"), "aGFjaw"))),
        "INVALID");
    EXPECT_EQ(pages().view(id_of("pageS"))->card, "Y2FyZDI");
    EXPECT_TRUE(mails_to("x@exemple.fr").empty());

    // A valid page member, which the loop spoils one member at a time.
    const auto page_member =
        with_page(sending("draw-7", {"y@exemple.fr"}), 0, id_of("pageY"), "eQ")["items"][0]["page"];
    // In order: a short id, a key of id length, readable text as the card, a null channel, and a
    // non-numeric last day. Each is INVALID and sends nothing.
    for (const auto& [member, value] : std::vector<std::pair<std::string, json>>{{"id", "court"},
                                                                                 {"key", id_of("k")},
                                                                                 {"card", "Bonjour Marie"},
                                                                                 {"notify", nullptr},
                                                                                 {"notifyUntil", "demain"}}) {
        json bad = sending("draw-7", {"y@exemple.fr"});
        bad["items"][0]["page"] = page_member;
        bad["items"][0]["page"][member] = value;
        EXPECT_EQ(code(send_body(zoe, bad)), "INVALID") << member;
    }
    json without_notify = sending("draw-7", {"y@exemple.fr"});
    without_notify["items"][0]["page"] = page_member;
    without_notify["items"][0]["page"].erase("notify");
    EXPECT_EQ(code(send_body(zoe, without_notify)), "INVALID");
    EXPECT_TRUE(mails_to("y@exemple.fr").empty());
}

// The name generator uses the parameter, so each test appears once per store under the names
// "sqlite" and "postgres".
INSTANTIATE_TEST_SUITE_P(Stores, PagesTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace hottelune::service
