// SPDX-License-Identifier: MIT
// The receipts of a draw as its organizer reads them, on the SQLite file and on PostgreSQL.
#include "entry_rules.hpp"
#include "service.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "postgres_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::decode_quoted_printable;
using testing::header;

// Runs each case on a service over SQLite or over a fresh PostgreSQL database; the clock reads the
// member now, so a case moves time by assigning it, and every notice, login codes among them,
// lands in notices.
class ReceiptsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "postgres") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            auto& server = testing::postgres_server::shared();
            settings.database = server.fresh_database();
            settings.database_username = server.login().username;
            settings.database_password = server.login().password;
            // PostgreSQL needs a key in the settings, while SQLite gets none here, so one is made
            // beside its file.
            settings.payload_key = std::string(32, 'k');  // shared by the instances of one service
        } else {
            settings.database = database.path() / "service.sqlite";
        }
        settings.mailbox = mailbox.path();
        settings.port = 8787;
        make();
    }

    void make() {
        // The clock and notice lambdas capture this, so the fixture must outlive the service; make
        // is called again to pick up changed settings or to show what a restart keeps.
        service = std::make_unique<draw_service>(
            settings, [this] { return now; }, [this](const std::string& line) { notices.push_back(line); });
    }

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
        // Verification failing gives an empty token, and later calls made with it are refused.
        return answer.body.value("token", "");
    }

    // A sending of the givers' addresses, each giving to the next one's first name.
    static json sending(const std::string& draw, const std::vector<std::string>& givers,
                        json resend = false) {
        // Giver i is named Gi and gives to Ri; total stays 6 whatever the length of the list.
        json items = json::array();
        for (std::size_t i = 0; i < givers.size(); ++i)
            items.push_back(
                {{"giver", {{"firstName", "G" + std::to_string(i)}, {"lastName", ""}, {"email", givers[i]}}},
                 {"receiver", {{"firstName", "R" + std::to_string(i)}, {"lastName", ""}}}});
        return json{{"drawId", draw},
                    {"deviceId", "d1"},
                    {"organizerName", "Zoé"},
                    {"groupName", "Famille"},
                    {"total", 6},
                    {"resend", std::move(resend)},
                    {"options", {{"budget", ""}, {"eventDate", ""}, {"message", ""}}},
                    {"items", std::move(items)}};
    }

    void send(const std::string& token, const json& body) {
        const auto answer = service->send(body.dump(), "Bearer " + token);
        // Inside a helper, ASSERT returns only from the helper, so the case itself continues.
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        for (const auto& result : answer.body["results"]) ASSERT_EQ(result["ok"], true) << result.dump();
    }

    // The confirmation links of the e-mails to the address, oldest first, as their reader would
    // follow them.
    std::vector<std::string> links(const std::string& address) {
        std::vector<std::string> out;
        for (const auto& message : mailbox.messages()) {
            // Matches the address between angle brackets, so an address contained in a longer one
            // is not picked up.
            if (header(message, "To").find("<" + address + ">") == std::string::npos) continue;
            std::smatch found;
            const std::string body = decode_quoted_printable(message);
            // The body is decoded from quoted-printable first, so a soft line break cannot split
            // the link; only the first 32-digit confirmation path of each message is kept.
            if (std::regex_search(body, found, std::regex("/confirmation/([0-9a-f]{32})")))
                out.push_back(found[1]);
        }
        return out;
    }

    // Confirms the address's e-mail (by default its last one) at the time.
    void confirm_at(const std::string& address, std::int64_t at, int nth = -1) {
        // Setting now first makes the confirmation time exactly at.
        now = at;
        const auto all = links(address);
        ASSERT_FALSE(all.empty()) << address;
        // nth counts from the oldest e-mail, and at throws when it is out of range.
        const auto& link = nth < 0 ? all.back() : all.at(static_cast<std::size_t>(nth));
        ASSERT_TRUE(service->confirm_receipt(link)) << address;
    }

    json_answer receipts_for(const std::string& token, const json& body) {
        return service->draw_receipts(body.dump(), "Bearer " + token);
    }
    json_answer receipts(const std::string& token, const std::string& draw) {
        return receipts_for(token, json{{"drawId", draw}, {"deviceId", "d1"}});
    }

    testing::temp_dir database;
    testing::temp_dir mailbox;
    service_settings settings;
    std::int64_t now = 1'797'000'000'000;
    std::vector<std::string> notices;
    std::unique_ptr<draw_service> service;
};

// Confirmations of the draw's e-mails, of a resend and of a change's, first time kept, by
// address; nothing of another draw whose id merely begins the same way.
TEST_P(ReceiptsTest, AnswersWhoConfirmedTheDrawAndWhenFirst) {
    const std::string token = organizer("zoe@exemple.fr");
    send(token, sending("draw-1", {"a@exemple.fr", "b@exemple.fr", "c@exemple.fr"}));
    send(token, sending("draw-10", {"a@exemple.fr"}));
    send(token, sending("draw-1x/change/c", {"c@exemple.fr"}));
    // A draw with no confirmation yet gives an empty list.
    EXPECT_EQ(receipts(token, "draw-1").body, json({{"receipts", json::array()}}));

    const std::int64_t start = now;
    confirm_at("b@exemple.fr", start + 1000);
    confirm_at("b@exemple.fr", start + 1500);  // the same link again: no later time
    send(token, sending("draw-1", {"b@exemple.fr"}, true));
    confirm_at("b@exemple.fr", start + 2000);     // the resend's own link
    // Index 0 is a's draw-1 e-mail, which was sent before the draw-10 one.
    confirm_at("a@exemple.fr", start + 3000, 0);  // its draw-1 e-mail, not the later draw-10 one
    json change = sending("draw-1", {"d@exemple.fr"});
    // A change to the draw reaches a new address, d.
    change["resend"] = "change";
    change["changeId"] = "c-1";
    send(token, change);
    confirm_at("d@exemple.fr", start + 4000);
    confirm_at("c@exemple.fr", start + 5000);  // the last e-mail to c is of another draw
    confirm_at("a@exemple.fr", start + 6000);  // a's draw-10 e-mail

    const json_answer answer = receipts(token, "draw-1");
    ASSERT_EQ(answer.status, 200);
    // The list is ordered by address, not by time, since b confirmed before a. c is absent because
    // its only confirmation was for draw-1x/change/c, whose id merely begins with draw-1.
    const json expected = json::array({json{{"email", "a@exemple.fr"}, {"confirmedAt", start + 3000}},
                                       json{{"email", "b@exemple.fr"}, {"confirmedAt", start + 1000}},
                                       json{{"email", "d@exemple.fr"}, {"confirmedAt", start + 4000}}});
    EXPECT_EQ(answer.body, json({{"receipts", expected}}));
    EXPECT_TRUE(contract::read_draw_receipts_answer(answer.body));

    // Kept in the database, not in the process.
    service.reset();
    make();
    EXPECT_EQ(receipts(token, "draw-1").body, answer.body);
    // a's draw-10 confirmation is counted under draw-10 alone.
    EXPECT_EQ(receipts(token, "draw-10").body["receipts"],
              json::array({json{{"email", "a@exemple.fr"}, {"confirmedAt", start + 6000}}}));
}

TEST_P(ReceiptsTest, GivesAnotherOrganizerNothingOfTheDraw) {
    const std::string zoe = organizer("zoe@exemple.fr");
    const std::string jean = organizer("jean@exemple.fr");
    send(zoe, sending("draw-1", {"a@exemple.fr", "b@exemple.fr"}));
    confirm_at("a@exemple.fr", now + 1000);
    ASSERT_EQ(receipts(zoe, "draw-1").body["receipts"].size(), 1u);

    // The first organizer's draw, read with the second organizer's token.
    const json_answer other = receipts(jean, "draw-1");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, json({{"receipts", json::array()}})) << "as for a draw nobody confirmed";
    // Jean's own draw of the same id is his alone, both ways.
    send(jean, sending("draw-1", {"x@exemple.fr"}));
    confirm_at("x@exemple.fr", now + 1000);
    // confirm_at moved now to the confirmation time, so now here is exactly that time.
    EXPECT_EQ(receipts(jean, "draw-1").body["receipts"],
              json::array({json{{"email", "x@exemple.fr"}, {"confirmedAt", now}}}));
    // The first organizer's list still holds only a.
    EXPECT_EQ(receipts(zoe, "draw-1").body["receipts"].size(), 1u);
    EXPECT_EQ(receipts(zoe, "draw-1").body["receipts"][0]["email"], "a@exemple.fr");

    // No header, an empty token, an unknown token, and a real token under the wrong scheme are all
    // refused in the same way.
    for (const std::string& authorization :
         std::vector<std::string>{"", "Bearer ", "Bearer " + std::string(64, '0'), "Basic " + zoe}) {
        const json_answer refused =
            service->draw_receipts(json{{"drawId", "draw-1"}, {"deviceId", "d1"}}.dump(), authorization);
        EXPECT_EQ(refused.status, 401) << authorization;
        EXPECT_EQ(refused.body.value("statusMessage", ""), "ORGANIZER_UNKNOWN") << authorization;
    }
}

TEST_P(ReceiptsTest, RefusesMalformedRequestsAsInvalid) {
    const std::string token = organizer("zoe@exemple.fr");
    // The list covers an empty body, non-JSON, a non-object, each field missing, a blank or
    // non-string drawId, and ids one character past their limits.
    const std::vector<std::string> bodies{
        "",
        "not json",
        "[]",
        json{{"deviceId", "d1"}}.dump(),
        json{{"drawId", "draw-1"}}.dump(),
        json{{"drawId", "  "}, {"deviceId", "d1"}}.dump(),
        json{{"drawId", 1}, {"deviceId", "d1"}}.dump(),
        json{{"drawId", std::string(contract::draw_id_length + 1, 'd')}, {"deviceId", "d1"}}.dump(),
        json{{"drawId", "draw-1"}, {"deviceId", std::string(contract::device_id_length + 1, 'd')}}.dump(),
    };
    for (const auto& body : bodies) {
        const json_answer answer = service->draw_receipts(body, "Bearer " + token);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body.value("statusMessage", ""), "INVALID") << body;
    }
    // The length limits include their bound, and an empty deviceId passes where a missing one does
    // not.
    EXPECT_EQ(
        receipts_for(token, json{{"drawId", std::string(contract::draw_id_length, 'd')}, {"deviceId", ""}})
            .status,
        200);
}

TEST_P(ReceiptsTest, CountsItsRequestsLikeTheOtherOperationsOfAnOrganizer) {
    // Allows two receipt requests per window; make rebuilds the service with this limit.
    settings.rate_limit = 2;
    make();
    const std::string zoe = organizer("zoe@exemple.fr");
    const std::string jean = organizer("jean@exemple.fr");
    EXPECT_EQ(receipts(zoe, "draw-1").status, 200);
    EXPECT_EQ(receipts(zoe, "draw-1").status, 200);
    // The third request within the window is refused, whichever draw it asks about.
    const json_answer limited = receipts(zoe, "draw-2");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body.value("statusMessage", ""), "RATE_LIMITED");
    EXPECT_EQ(receipts(jean, "draw-1").status, 200) << "counted per organizer";
    // Moving the clock on by a whole window frees this organizer's count again.
    now += settings.rate_window_seconds * 1000LL;
    EXPECT_EQ(receipts(zoe, "draw-1").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReceiptsTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace hottelune::service
