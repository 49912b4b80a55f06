// SPDX-License-Identifier: MIT
#include "service.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "postgres_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::decode_header;
using testing::decode_quoted_printable;
using testing::header;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { make(service_settings{}); }

    void make(service_settings settings) {
        if (settings.mailbox.empty()) settings.mailbox = mailbox.path();
        settings.port = 8787;
        service = std::make_unique<draw_service>(
            settings, [this] { return now; }, [this](const std::string& line) { notices.push_back(line); });
    }

    std::string last_code(const std::string& email) {
        for (auto it = notices.rbegin(); it != notices.rend(); ++it)
            if (it->rfind("CODE " + email + " ", 0) == 0) return it->substr(6 + email.size());
        return {};
    }

    json_answer ask_code(const std::string& email, const std::string& name = "Zoé Martin") {
        return service->request_code(json{{"name", name}, {"email", email}, {"deviceId", "d1"}}.dump());
    }

    json_answer verify(const std::string& email, const std::string& code,
                       const std::string& name = "Zoé Martin") {
        return service->verify(verify_body(email, code, name));
    }

    static std::string verify_body(const std::string& email, const std::string& code,
                                   const std::string& name = "Zoé Martin") {
        return json{
            {"email", email}, {"name", name}, {"code", code}, {"deviceId", "d1"}, {"deviceName", "Poste"}}
            .dump();
    }

    /** A verified organizer's token. */
    std::string organizer(const std::string& email = "zoe@exemple.fr") {
        EXPECT_EQ(ask_code(email).status, 200);
        const json_answer answer = verify(email, last_code(email));
        EXPECT_EQ(answer.status, 200);
        return answer.body.value("token", "");
    }

    static json draw_body(int givers, bool resend = false, int total = -1,
                          const std::string& draw = "draw-1") {
        json items = json::array();
        for (int i = 0; i < givers; ++i)
            items.push_back(
                {{"giver",
                  {{"firstName", "Giver" + std::to_string(i)},
                   {"lastName", "Nom"},
                   {"email", "p" + std::to_string(i) + "@exemple.fr"}}},
                 {"receiver", {{"firstName", "Receiver" + std::to_string(i)}, {"lastName", "Léger"}}}});
        return json{
            {"drawId", draw},
            {"deviceId", "d1"},
            {"organizerName", "Zoé Martin"},
            {"groupName", "Famille"},
            {"total", total < 0 ? givers : total},
            {"resend", resend},
            {"options", {{"budget", "20 €"}, {"eventDate", "2026-12-24"}, {"message", "À bientôt !"}}},
            {"items", items}};
    }

    json_answer send(const std::string& token, const json& body) { return send_raw(token, body.dump()); }
    json_answer send_raw(const std::string& token, const std::string& body) {
        return service->send(body, "Bearer " + token);
    }

    static std::string code_of(const json_answer& answer) { return answer.body.value("statusMessage", ""); }

    testing::temp_dir mailbox;
    std::int64_t now = 1'797'000'000'000;
    std::vector<std::string> notices;
    std::unique_ptr<draw_service> service;
};

TEST_F(ServiceTest, VerifiesAnAddressWithTheMailedCode) {
    ASSERT_EQ(ask_code("zoe@exemple.fr").status, 200);
    const std::string code = last_code("zoe@exemple.fr");
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    const auto messages = mailbox.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(decode_quoted_printable(messages[0]).find(code), std::string::npos);

    const json_answer answer = verify("zoe@exemple.fr", code, "  Zoé Martin ");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["name"], "Zoé Martin");
    EXPECT_EQ(answer.body["email"], "zoe@exemple.fr");
    EXPECT_EQ(answer.body["token"].get<std::string>().size(), 64u);
    // The code is spent.
    EXPECT_EQ(code_of(verify("zoe@exemple.fr", code)), "CODE_EXPIRED");
}

TEST_F(ServiceTest, RefusesWrongOldAndReplacedCodes) {
    ask_code("zoe@exemple.fr");
    const std::string first = last_code("zoe@exemple.fr");
    const std::string wrong = first == "000000" ? "111111" : "000000";
    EXPECT_EQ(code_of(verify("zoe@exemple.fr", wrong)), "CODE_INVALID");
    ask_code("zoe@exemple.fr");
    const std::string second = last_code("zoe@exemple.fr");
    if (second != first) {
        EXPECT_EQ(code_of(verify("zoe@exemple.fr", first)), "CODE_INVALID");
    }
    now += 15 * 60'000;
    const json_answer late = verify("zoe@exemple.fr", second);
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(code_of(late), "CODE_EXPIRED");
    EXPECT_EQ(code_of(verify("nobody@exemple.fr", "123456")), "CODE_EXPIRED");
}

TEST_F(ServiceTest, WithdrawsACodeGuessedAtTooOften) {
    ask_code("zoe@exemple.fr");
    const std::string code = last_code("zoe@exemple.fr");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(code_of(verify("zoe@exemple.fr", wrong)), "CODE_INVALID");
    EXPECT_EQ(code_of(verify("zoe@exemple.fr", code)), "CODE_EXPIRED");
}

TEST_F(ServiceTest, RefusesMalformedBodiesAsInvalid) {
    const std::vector<std::string> bodies{
        "",
        "not json",
        "[]",
        "{\"name\":\"Zoé\",\"email\":\"zoe@exemple.fr\"}",
        "{\"name\":\"Zo\xff\",\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        "{\"name\":7,\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        "{\"name\":\"Zoé\",\"email\":\"zoe\",\"deviceId\":\"d\"}",
        "{\"name\":\"   \",\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        "{\"name\":\"Zoé\",\"email\":[\"zoe@exemple.fr\"],\"deviceId\":\"d\"}",
        "{\"name\":\"Zoé\",\"email\":\"zoe@exemple.fr\",\"deviceId\":null}",
        "{\"name\":\"Zoé\\r\\nBcc: x@y.fr\",\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        "{\"name\":\"Zoé\\nMartin\",\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        "{\"name\":\"Zoé\\u0000\",\"email\":\"zoe@exemple.fr\",\"deviceId\":\"d\"}",
        std::string(100000, '['),
    };
    for (const auto& body : bodies) {
        const json_answer code = service->request_code(body);
        EXPECT_EQ(code.status, 400) << body.substr(0, 80);
        EXPECT_EQ(code_of(code), "INVALID") << body.substr(0, 80);
        EXPECT_EQ(code_of(service->verify(body)), "INVALID") << body.substr(0, 80);
    }
    EXPECT_TRUE(mailbox.messages().empty());
}

TEST_F(ServiceTest, RefusesMalformedDrawRequestsAsInvalid) {
    const std::string token = organizer();
    const std::vector<std::pair<std::string, std::function<void(json&)>>> changes{
        {"no drawId", [](json& b) { b.erase("drawId"); }},
        {"empty drawId", [](json& b) { b["drawId"] = ""; }},
        {"total as text", [](json& b) { b["total"] = "3"; }},
        {"total below the items", [](json& b) { b["total"] = 2; }},
        {"resend as number", [](json& b) { b["resend"] = 1; }},
        {"resend as another text", [](json& b) { b["resend"] = "copy"; }},
        {"change without its id", [](json& b) { b["resend"] = "change"; }},
        {"change with a blank id",
         [](json& b) {
             b["resend"] = "change";
             b["changeId"] = " ";
         }},
        {"options missing", [](json& b) { b.erase("options"); }},
        {"budget as number", [](json& b) { b["options"]["budget"] = 20; }},
        {"no items", [](json& b) { b["items"] = json::array(); }},
        {"eleven items", [](json& b) { b = draw_body(11); }},
        {"item not an object", [](json& b) { b["items"][0] = "x"; }},
        {"receiver missing", [](json& b) { b["items"][0].erase("receiver"); }},
        {"giver address invalid", [](json& b) { b["items"][0]["giver"]["email"] = "p0@exemple"; }},
        {"header injection in address",
         [](json& b) { b["items"][0]["giver"]["email"] = "p0@exemple.fr\r\nBcc: x@y.fr"; }},
        {"same giver twice", [](json& b) { b["items"][1]["giver"]["email"] = "p0@exemple.fr"; }},
        {"empty first name", [](json& b) { b["items"][0]["giver"]["firstName"] = " "; }},
        {"resend of two", [](json& b) { b["resend"] = true; }},
        {"huge message", [](json& b) { b["options"]["message"] = std::string(5000, 'x'); }},
        {"line break in the organizer's name", [](json& b) { b["organizerName"] = "Zoé\r\nMartin"; }},
        {"NUL in the organizer's name", [](json& b) { b["organizerName"] = std::string("Zoé\0", 5); }},
    };
    for (const auto& [name, change] : changes) {
        json body = draw_body(3);
        change(body);
        const json_answer answer = send(token, body);
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_EQ(code_of(answer), "INVALID") << name;
    }
    EXPECT_EQ(code_of(service->send("{\"drawId\":", "Bearer " + token)), "INVALID");
    EXPECT_EQ(mailbox.messages().size(), 1u) << "only the code e-mail";
}

// The application's limits count characters: a field at its limit passes in any script, however
// many bytes its characters take in UTF-8, and one character more is refused.
TEST_F(ServiceTest, CountsFieldLimitsInCharacters) {
    service_settings settings;
    settings.rate_limit = 100'000;
    make(settings);
    const std::string token = organizer();
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct field_case {
        const char* name;
        std::size_t limit;
        std::function<void(json&, const std::string&)> set;
    };
    const std::vector<field_case> fields{
        {"giver first name", 40,
         [](json& b, const std::string& v) { b["items"][0]["giver"]["firstName"] = v; }},
        {"giver last name", 40,
         [](json& b, const std::string& v) { b["items"][0]["giver"]["lastName"] = v; }},
        {"receiver first name", 40,
         [](json& b, const std::string& v) { b["items"][0]["receiver"]["firstName"] = v; }},
        {"receiver last name", 40,
         [](json& b, const std::string& v) { b["items"][0]["receiver"]["lastName"] = v; }},
        {"organizer name", 60, [](json& b, const std::string& v) { b["organizerName"] = v; }},
        {"group name", 60, [](json& b, const std::string& v) { b["groupName"] = v; }},
        {"budget", 40, [](json& b, const std::string& v) { b["options"]["budget"] = v; }},
        {"message", 600, [](json& b, const std::string& v) { b["options"]["message"] = v; }},
    };
    // Two, three and four bytes per character.
    const std::vector<std::string> characters{"é", "€", "李", "🎁"};
    int draw = 0;
    for (const auto& field : fields) {
        for (const auto& character : characters) {
            json body = draw_body(1, false, -1, "limit-" + std::to_string(++draw));
            field.set(body, repeat(character, field.limit));
            EXPECT_EQ(send(token, body).status, 200) << field.name << " " << character;
            body = draw_body(1, false, -1, "limit-" + std::to_string(++draw));
            field.set(body, repeat(character, field.limit + 1));
            EXPECT_EQ(code_of(send(token, body)), "INVALID") << field.name << " " << character;
        }
    }
    // The organizer's name at the code request, and an address of 120 characters.
    EXPECT_EQ(ask_code("zoe@exemple.fr", repeat("é", 60)).status, 200);
    EXPECT_EQ(code_of(ask_code("zoe@exemple.fr", repeat("é", 61))), "INVALID");
    const std::string domain = "@exemple.fr";
    for (const auto& character : characters) {
        EXPECT_EQ(ask_code(repeat(character, 120 - domain.size()) + domain).status, 200) << character;
        EXPECT_EQ(code_of(ask_code(repeat(character, 121 - domain.size()) + domain)), "INVALID") << character;
    }
}

TEST_F(ServiceTest, AnswersEveryCutOrCorruptedBodyWithoutCrashing) {
    service_settings settings;
    settings.rate_limit = 100'000;
    make(settings);
    const std::string token = organizer();
    const std::string whole = draw_body(2).dump();
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(code_of(send_raw(token, whole.substr(0, length))), "INVALID") << length;
    // A byte that is not UTF-8 anywhere in the text: inside a string or between tokens alike.
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::string corrupted = whole;
        corrupted[at] = static_cast<char>(0xff);
        EXPECT_EQ(code_of(send_raw(token, corrupted)), "INVALID") << at;
    }
    EXPECT_EQ(mailbox.messages().size(), 1u) << "only the code e-mail";
}

TEST_F(ServiceTest, SendsOneComposedMailPerItem) {
    const std::string token = organizer();
    const json_answer answer = send(token, draw_body(3));
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body["results"].size(), 3u);
    for (const auto& result : answer.body["results"]) EXPECT_EQ(result["ok"], true);
    const auto messages = mailbox.messages();
    ASSERT_EQ(messages.size(), 4u);
    const std::string& eml = messages[1];
    EXPECT_EQ(decode_header(header(eml, "From")), "Zoé Martin via Hottelune <tirage@hottelune.localhost>");
    EXPECT_EQ(decode_header(header(eml, "Reply-To")), "Zoé Martin <zoe@exemple.fr>");
    EXPECT_EQ(header(eml, "To"), "\"Giver0 Nom\" <p0@exemple.fr>");
    EXPECT_EQ(decode_header(header(eml, "Subject")),
              "🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !");
    const std::string body = decode_quoted_printable(eml);
    for (const std::string expected :
         {"Receiver0 Léger", "20 €", "24 décembre 2026", "À bientôt !", "Famille"})
        EXPECT_NE(body.find(expected), std::string::npos) << expected;
    EXPECT_EQ(body.find("Receiver1"), std::string::npos);
    std::smatch link;
    ASSERT_TRUE(
        std::regex_search(body, link, std::regex("http://127\\.0\\.0\\.1:8787/confirmation/([0-9a-f]{32})")));
    EXPECT_EQ(service->receipt_holder(link[1]), "Giver0");
    EXPECT_TRUE(service->confirm_receipt(link[1]));
    EXPECT_FALSE(service->confirm_receipt(std::string(32, '0')));
    EXPECT_EQ(notices.back(), "RECEIPT draw-1 p0@exemple.fr");
}

TEST_F(ServiceTest, AnswersUnknownOrganizersAndOversizedDraws) {
    const std::string token = organizer();
    EXPECT_EQ(code_of(send("unknown", draw_body(3))), "ORGANIZER_UNKNOWN");
    EXPECT_EQ(service->send(draw_body(3).dump(), "").status, 401);
    EXPECT_EQ(code_of(service->send(draw_body(3).dump(), token)), "ORGANIZER_UNKNOWN")
        << "not a bearer header";
    const json_answer big = send(token, draw_body(10, false, 16));
    EXPECT_EQ(code_of(big), "GROUP_TOO_BIG");
    EXPECT_EQ(send(token, draw_body(10, false, 15)).status, 200);
}

TEST_F(ServiceTest, KeepsADailyQuotaPerOrganizer) {
    service_settings settings;
    settings.daily_limit = 12;
    make(settings);
    const std::string token = organizer();
    ASSERT_EQ(send(token, draw_body(10, false, 15, "a")).status, 200);
    const json_answer refused = send(token, draw_body(5, false, 15, "b"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(code_of(refused), "DAILY_LIMIT");
    EXPECT_EQ(refused.body["data"]["limit"], 12);
    // Another organizer has a quota of their own; the next day the quota starts again.
    EXPECT_EQ(send(organizer("jean@exemple.fr"), draw_body(2, false, 3, "c")).status, 200);
    now += 24 * 3600 * 1000;
    EXPECT_EQ(send(token, draw_body(5, false, 15, "b")).status, 200);
}

TEST_F(ServiceTest, ResendsUpToTheLimitAndDoesNotDuplicateAResumedSending) {
    const std::string token = organizer();
    ASSERT_EQ(send(token, draw_body(3)).status, 200);
    // Resuming the same draw reports the delivered participants without a second e-mail.
    ASSERT_EQ(send(token, draw_body(3)).body["results"].size(), 3u);
    EXPECT_EQ(mailbox.messages().size(), 4u);
    json one = draw_body(1, true, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(token, one).status, 200);
    const json_answer refused = send(token, one);
    EXPECT_EQ(code_of(refused), "RESEND_LIMIT");
    EXPECT_EQ(mailbox.messages().size(), 7u);
    one["drawId"] = "draw-2";
    EXPECT_EQ(send(token, one).status, 200) << "the limit is per draw";
}

// A change after the draw: the givers who had the draw's e-mail are told that their receiver
// changed, one who never had it gets the draw's e-mail; a change resumed is not mailed twice, and
// changes are not resends.
TEST_F(ServiceTest, MailsAChangeOnceAndApartFromResends) {
    const std::string token = organizer();
    ASSERT_EQ(send(token, draw_body(2, false, 3)).status, 200);
    json change = draw_body(3, false, 3);
    change["resend"] = "change";
    change["changeId"] = "c-1";
    change["items"][0]["receiver"] = {{"firstName", "Nouvelle"}, {"lastName", "Personne"}};
    const json_answer answer = send(token, change);
    ASSERT_EQ(answer.status, 200);
    for (const auto& result : answer.body["results"]) EXPECT_EQ(result["ok"], true);
    auto messages = mailbox.messages();
    ASSERT_EQ(messages.size(), 6u) << "the code, two draw e-mails, three of the change";
    const std::string told = decode_quoted_printable(messages[3]);
    EXPECT_EQ(header(messages[3], "To"), "\"Giver0 Nom\" <p0@exemple.fr>");
    EXPECT_EQ(decode_header(header(messages[3], "Subject")),
              "🎅 Ton Père Noël secret — la personne à gâter a changé");
    EXPECT_NE(told.find("Oublie le nom reçu dans l'email précédent : tu offres désormais un cadeau à :"),
              std::string::npos);
    EXPECT_NE(told.find("Nouvelle Personne"), std::string::npos);
    EXPECT_EQ(told.find("Receiver0"), std::string::npos);
    const std::string first = decode_quoted_printable(messages[5]);
    EXPECT_EQ(header(messages[5], "To"), "\"Giver2 Nom\" <p2@exemple.fr>");
    EXPECT_NE(
        first.find("Zoé Martin a organisé le tirage au sort de Noël « Famille ». Tu offres un cadeau à :"),
        std::string::npos)
        << "p2 never had the draw's e-mail";

    EXPECT_EQ(send(token, change).status, 200);
    EXPECT_EQ(mailbox.messages().size(), 6u) << "the same change resumed";
    change["changeId"] = "c-2";
    change["items"] = json::array({change["items"][0]});
    for (int i = 0; i < 4; ++i) {
        change["changeId"] = "c-" + std::to_string(2 + i);
        EXPECT_EQ(send(token, change).status, 200);
    }
    EXPECT_EQ(mailbox.messages().size(), 10u);
    EXPECT_EQ(send(token, draw_body(1, true, 3)).status, 200) << "four changes are no resend";
}

TEST_F(ServiceTest, LimitsTheRateOfRequests) {
    service_settings settings;
    settings.rate_limit = 2;
    settings.rate_window_seconds = 60;
    make(settings);
    EXPECT_EQ(ask_code("zoe@exemple.fr").status, 200);
    EXPECT_EQ(ask_code("zoe@exemple.fr").status, 200);
    const json_answer limited = ask_code("zoe@exemple.fr");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(code_of(limited), "RATE_LIMITED");
    EXPECT_EQ(ask_code("jean@exemple.fr").status, 200);
    now += 60'000;
    EXPECT_EQ(ask_code("zoe@exemple.fr").status, 200);
}

/** The database file and its write-ahead log, as bytes: what someone who copies them reads. */
std::string database_bytes(const std::filesystem::path& file) {
    std::string out;
    for (const auto& path : {file, std::filesystem::path(file.string() + "-wal")}) {
        std::ifstream in(path, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST_F(ServiceTest, KeepsVerifiedOrganizersAcrossRunsWithoutTheirTokensOrCodes) {
    testing::temp_dir state;
    service_settings settings;
    settings.database = state.path() / "service.sqlite";
    make(settings);
    ASSERT_EQ(ask_code("zoe@exemple.fr").status, 200);
    const std::string code = last_code("zoe@exemple.fr");
    EXPECT_EQ(database_bytes(settings.database).find("\"" + code), std::string::npos);
    const json_answer verified = verify("zoe@exemple.fr", code);
    ASSERT_EQ(verified.status, 200);
    const std::string token = verified.body["token"];
    const std::string kept = database_bytes(settings.database);
    EXPECT_EQ(kept.find(token), std::string::npos);
    EXPECT_NE(kept.find(sha256_hex(token)), std::string::npos);

    make(settings);
    EXPECT_EQ(send(token, draw_body(3)).status, 200);
    EXPECT_EQ(code_of(send("another", draw_body(3))), "ORGANIZER_UNKNOWN");

    // A file that is not a database stops the service instead of starting it empty.
    service.reset();
    std::filesystem::remove(settings.database.string() + "-wal");
    std::filesystem::remove(settings.database.string() + "-shm");
    std::ofstream(settings.database, std::ios::trunc) << std::string(8192, 'x');
    EXPECT_THROW(make(settings), store_error);
}

TEST_F(ServiceTest, EnforcesEveryLimitAcrossARestart) {
    testing::temp_dir state;
    service_settings settings;
    settings.database = state.path() / "service.sqlite";
    settings.daily_limit = 12;
    settings.resend_limit = 1;
    settings.rate_limit = 3;
    make(settings);
    const std::string token = organizer();
    ASSERT_EQ(send(token, draw_body(10, false, 15, "a")).status, 200);
    ASSERT_EQ(send(token, draw_body(1, true, 15, "a")).status, 200);
    make(settings);
    EXPECT_EQ(code_of(send(token, draw_body(1, true, 15, "a"))), "RESEND_LIMIT");
    now += 60'000;
    EXPECT_EQ(code_of(send(token, draw_body(5, false, 15, "b"))), "DAILY_LIMIT");
    // The rate: three requests a minute per subject, counted across the restart.
    EXPECT_EQ(ask_code("jean@exemple.fr").status, 200);
    EXPECT_EQ(ask_code("jean@exemple.fr").status, 200);
    make(settings);
    EXPECT_EQ(ask_code("jean@exemple.fr").status, 200);
    EXPECT_EQ(code_of(ask_code("jean@exemple.fr")), "RATE_LIMITED");
}

TEST_F(ServiceTest, RefusesExpiredAndOverTriedCodesAcrossARestart) {
    testing::temp_dir state;
    service_settings settings;
    settings.database = state.path() / "service.sqlite";
    make(settings);
    ask_code("zoe@exemple.fr");
    const std::string code = last_code("zoe@exemple.fr");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(code_of(verify("zoe@exemple.fr", wrong)), "CODE_INVALID");
    make(settings);
    EXPECT_EQ(code_of(verify("zoe@exemple.fr", wrong)), "CODE_INVALID");
    EXPECT_EQ(code_of(verify("zoe@exemple.fr", code)), "CODE_EXPIRED") << "five wrong codes withdraw it";

    // A code lives 15 minutes, restart or not.
    ask_code("jean@exemple.fr");
    const std::string jean = last_code("jean@exemple.fr");
    make(settings);
    now += 15 * 60'000 - 1;
    ask_code("lou@exemple.fr");
    const std::string lou = last_code("lou@exemple.fr");
    now += 1;
    EXPECT_EQ(code_of(verify("jean@exemple.fr", jean)), "CODE_EXPIRED");
    EXPECT_EQ(verify("lou@exemple.fr", lou).status, 200);
}

// What a process stopped between recording an e-mail and marking it sent leaves behind: the
// next request for that participant completes the same e-mail, once.
TEST_F(ServiceTest, CompletesAnEMailLeftUnfinishedByAStoppedProcessOnce) {
    testing::temp_dir state;
    service_settings settings;
    settings.database = state.path() / "service.sqlite";
    make(settings);
    const std::string token = organizer();
    {
        auto store = open_sqlite_store(settings.database);
        mail_row left;
        left.organizer = "zoe@exemple.fr";
        left.draw_id = "draw-1";
        left.participant = "p1@exemple.fr";
        left.message_id = "1797000000000.000001.0123456789abcdef@hottelune.localhost";
        left.receipt = std::string(32, 'a');
        left.holder = "Giver1";
        left.created_ms = now;
        store->add_mail(left);
    }
    make(settings);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const json_answer answer = send(token, draw_body(3));
        ASSERT_EQ(answer.status, 200);
        for (const auto& result : answer.body["results"]) EXPECT_EQ(result["ok"], true);
    }
    const auto messages = mailbox.messages();
    ASSERT_EQ(messages.size(), 4u) << "the code, then one e-mail per participant";
    int for_p1 = 0;
    for (const auto& message : messages) {
        if (header(message, "To").find("<p1@exemple.fr>") == std::string::npos) continue;
        ++for_p1;
        EXPECT_EQ(header(message, "Message-ID"),
                  "<1797000000000.000001.0123456789abcdef@hottelune.localhost>");
        EXPECT_NE(decode_quoted_printable(message).find("/confirmation/" + std::string(32, 'a')),
                  std::string::npos);
    }
    EXPECT_EQ(for_p1, 1);
    EXPECT_EQ(service->receipt_holder(std::string(32, 'a')), "Giver1");
}

// The rendered text names the receiver: it is kept only until the relay has it. Rows of a draw
// go retention_days after its last e-mail, codes a day after they expired, organizers a year
// after they were last seen.
TEST_F(ServiceTest, EmptiesTheTextOnceSentAndForgetsRowsAfterTheirPeriod) {
    testing::temp_dir state;
    service_settings settings;
    settings.database = state.path() / "service.sqlite";
    settings.retention_days = 30;
    make(settings);
    const std::string token = organizer();
    const std::string idle = organizer("idle@exemple.fr");
    ASSERT_EQ(send(token, draw_body(2)).status, 200);
    auto store = open_sqlite_store(settings.database);
    for (const auto& row : store->mails("zoe@exemple.fr", "draw-1", "p0@exemple.fr")) {
        EXPECT_TRUE(row.sent_ms);
        EXPECT_EQ(row.payload, "");
        EXPECT_EQ(row.claimed_by, "");
    }
    const std::int64_t day = 24 * 3600 * 1000;
    now += 20 * day;
    ASSERT_EQ(send(token, draw_body(1, true)).status, 200) << "a resend keeps the draw alive";
    now += 29 * day;
    ASSERT_TRUE(service->maintain());
    EXPECT_EQ(store->mails("zoe@exemple.fr", "draw-1", "p1@exemple.fr").size(), 1u)
        << "29 days after the draw's last e-mail";
    now += 2 * day;
    const auto removed = service->maintain();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->mails, 3);
    EXPECT_TRUE(store->mails("zoe@exemple.fr", "draw-1", "p1@exemple.fr").empty());
    EXPECT_TRUE(store->mails("zoe@exemple.fr", "draw-1", "p0@exemple.fr").empty());
    EXPECT_EQ(removed->organizers, 0) << "the idle organizer was seen 51 days ago";

    now += 320 * day;
    ASSERT_EQ(send(token, draw_body(1, false, -1, "draw-2")).status, 200);
    EXPECT_EQ(service->maintain()->organizers, 1);
    EXPECT_EQ(code_of(send(idle, draw_body(1, false, -1, "draw-3"))), "ORGANIZER_UNKNOWN");
    EXPECT_EQ(send(token, draw_body(1, false, -1, "draw-4")).status, 200) << "seen, kept";
}

// An instance that stopped between recording e-mails and handing them over: once its claims
// run out, another one sends them from their stored text, under their Message-ID, once.
TEST_F(ServiceTest, TakesOverTheEMailsOfAStoppedInstanceWhenTheirClaimRunsOut) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    service_settings settings;
    settings.database = server.fresh_database();
    settings.database_username = server.login().username;
    settings.database_password = server.login().password;
    settings.payload_key = std::string(32, 'k');  // shared by the instances of one service
    settings.lease_seconds = 60;
    make(settings);
    const std::string token = organizer();
    {
        auto store = open_postgres_store(settings.database.string(), server.login());
        mail_row left;
        left.organizer = "zoe@exemple.fr";
        left.draw_id = "draw-1";
        left.participant = "p1@exemple.fr";
        left.message_id = "1797000000000.000999.0123456789abcdef@hottelune.localhost";
        left.receipt = std::string(32, 'b');
        left.holder = "Giver1";
        left.created_ms = now;
        left.claimed_by = "stopped";
        left.claimed_until = now + 60'000;
        left.payload =
            "Message-ID: <1797000000000.000999.0123456789abcdef@hottelune.localhost>\r\n\r\nstored\r\n";
        store->add_mail(left);
    }
    EXPECT_EQ(service->resume_abandoned(), 0u) << "its claim still runs";
    now += 60'000;
    EXPECT_EQ(service->resume_abandoned(), 1u);
    EXPECT_EQ(service->resume_abandoned(), 0u);
    EXPECT_EQ(service->counts().takeovers, 1u);
    const auto messages = mailbox.messages();
    ASSERT_EQ(messages.size(), 2u) << "the code, then the e-mail taken over";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("stored") != std::string::npos; }),
              1);
    const json_answer resumed = send(token, draw_body(2));
    EXPECT_EQ(mailbox.messages().size(), 3u) << "p1 was sent; only p0 is new";
    for (const auto& result : resumed.body["results"]) EXPECT_EQ(result["ok"], true);
}

// Two instances on one PostgreSQL database given the same sending at once: each participant
// gets one e-mail, whoever sends it, and both answers say so.
TEST_F(ServiceTest, SendsEachEMailOnceWhenTwoInstancesShareAPostgresDatabase) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    service_settings settings;
    settings.database = server.fresh_database();
    settings.database_username = server.login().username;
    settings.database_password = server.login().password;
    settings.payload_key = std::string(32, 'k');  // shared by the instances of one service
    settings.mailbox = mailbox.path();
    settings.daily_limit = 1000;
    make(settings);
    const std::string token = organizer();
    draw_service other(
        settings, [this] { return now; }, [](const std::string&) {});
    for (int draw = 0; draw < 5; ++draw) {
        const std::string body = draw_body(10, false, 10, "race-" + std::to_string(draw)).dump();
        json_answer first;
        json_answer second;
        std::thread racer([&] { second = other.send(body, "Bearer " + token); });
        first = service->send(body, "Bearer " + token);
        racer.join();
        for (const auto* answer : {&first, &second}) {
            ASSERT_EQ(answer->status, 200) << answer->body.dump();
            for (const auto& result : answer->body["results"]) EXPECT_EQ(result["ok"], true) << result.dump();
        }
    }
    std::map<std::string, int> per_recipient;
    for (const auto& message : mailbox.messages())
        if (decode_header(header(message, "Subject")).find("code") == std::string::npos)
            ++per_recipient[decode_header(header(message, "To"))];
    EXPECT_EQ(per_recipient.size(), 10u);
    for (const auto& [to, copies] : per_recipient) EXPECT_EQ(copies, 5) << to << ": one e-mail in each draw";
    EXPECT_EQ(other.queue().length, 0);
}

// The same service on SQLite in a file and on a database of its own on the PostgreSQL server.
class ServiceOnEachDatabase : public ServiceTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            auto& server = testing::postgres_server::shared();
            database.database = server.fresh_database();
            database.database_username = server.login().username;
            database.database_password = server.login().password;
            database.payload_key = std::string(32, 'k');  // shared by the instances of one service
        } else {
            database.database = state.path() / "service.sqlite";
        }
        make(database);
    }

    std::unique_ptr<data_store> open_database() const {
        return open_store(database.database.string(),
                          {database.database_username, database.database_password});
    }

    /** Messages in the mailbox whose Reply-To is the organizer's. */
    std::size_t mails_of(const std::string& organizer) const {
        const auto messages = mailbox.messages();
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
                return header(m, "Reply-To").find("<" + organizer + ">") != std::string::npos;
            }));
    }

    testing::temp_dir state;
    service_settings database;  // this test's database; every other setting its default
};

INSTANTIATE_TEST_SUITE_P(Databases, ServiceOnEachDatabase, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Plus-addressing reaches one mailbox: its organizers share one daily quota.
TEST_P(ServiceOnEachDatabase, CountsTheDailyQuotaPerMailboxHoweverItsAddressIsTagged) {
    service_settings settings = database;
    settings.daily_limit = 5;
    make(settings);
    ASSERT_EQ(send(organizer("envoi+1@exemple.fr"), draw_body(4, false, 5, "a")).status, 200);
    EXPECT_EQ(send(organizer("envoi+2@exemple.fr"), draw_body(1, false, 5, "b")).status, 200);
    for (const std::string tagged : {"envoi+3@exemple.fr", "envoi@exemple.fr", "envoi+noel@exemple.fr"}) {
        const json_answer refused = send(organizer(tagged), draw_body(1, false, 5, "c"));
        EXPECT_EQ(code_of(refused), "DAILY_LIMIT") << tagged;
    }
    EXPECT_EQ(send(organizer("envoi2@exemple.fr"), draw_body(5, false, 5, "d")).status, 200)
        << "another mailbox";
    EXPECT_EQ(send(organizer("envoi+1@autre.fr"), draw_body(5, false, 5, "e")).status, 200)
        << "the same name at another domain";
    now += 24 * 3600 * 1000;
    EXPECT_EQ(send(organizer("envoi+3@exemple.fr"), draw_body(5, false, 5, "c")).status, 200)
        << "the next day";
}

// Guessers on several threads of several instances at once: no more codes are compared than the
// limit allows, however their requests meet.
TEST_P(ServiceOnEachDatabase, ComparesNoMoreCodesThanTheLimitWhateverTheInstancesAndThreads) {
    service_settings settings = database;
    settings.rate_limit = 10'000;
    make(settings);
    std::vector<std::unique_ptr<draw_service>> instances;
    for (int i = 0; i < 3; ++i)
        instances.push_back(std::make_unique<draw_service>(
            settings, [this] { return now; }, [](const std::string&) {}));
    for (int round = 0; round < 4; ++round) {
        const std::string email = "cible" + std::to_string(round) + "@exemple.fr";
        ASSERT_EQ(ask_code(email).status, 200);
        const std::string code = last_code(email);
        const std::string wrong = code == "000000" ? "111111" : "000000";
        std::atomic<int> compared{0};
        std::atomic<int> other{0};
        std::vector<std::thread> guessers;
        for (int t = 0; t < 9; ++t)
            guessers.emplace_back([&, t] {
                draw_service& instance = *instances[static_cast<std::size_t>(t) % instances.size()];
                while (true) {
                    std::string answer;
                    try {
                        answer = code_of(instance.verify(verify_body(email, wrong)));
                    } catch (const store_error&) {
                        answer = "store_error";
                    }
                    if (answer == "CODE_EXPIRED") return;
                    if (answer == "CODE_INVALID")
                        ++compared;
                    else
                        ++other;
                }
            });
        for (auto& guesser : guessers) guesser.join();
        EXPECT_EQ(compared, 5) << "round " << round;
        EXPECT_EQ(other, 0);
        EXPECT_EQ(code_of(verify(email, code)), "CODE_EXPIRED") << "withdrawn";
    }
}

// A draw id names a draw among its organizer's only: another organizer's same id is a draw of its
// own, mailed, with resends and changes of its own.
TEST_P(ServiceOnEachDatabase, KeepsEachOrganizersDrawsApartUnderTheSameId) {
    service_settings settings = database;
    settings.resend_limit = 2;
    make(settings);
    const std::string zoe = organizer();
    const std::string jean = organizer("jean@exemple.fr");
    ASSERT_EQ(send(zoe, draw_body(3)).status, 200);
    const json_answer other = send(jean, draw_body(3));
    ASSERT_EQ(other.status, 200);
    for (const auto& result : other.body["results"]) EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(mails_of("zoe@exemple.fr"), 3u);
    EXPECT_EQ(mails_of("jean@exemple.fr"), 3u) << "jean's draw is mailed, not taken for zoe's";

    for (int i = 0; i < 2; ++i) EXPECT_EQ(send(jean, draw_body(1, true, 3)).status, 200);
    EXPECT_EQ(code_of(send(jean, draw_body(1, true, 3))), "RESEND_LIMIT");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(send(zoe, draw_body(1, true, 3)).status, 200) << "zoe's own limit";
    EXPECT_EQ(code_of(send(zoe, draw_body(1, true, 3))), "RESEND_LIMIT");

    json change = draw_body(1, false, 3);
    change["resend"] = "change";
    change["changeId"] = "c-1";
    EXPECT_EQ(send(zoe, change).status, 200);
    EXPECT_EQ(send(jean, change).status, 200);
    EXPECT_EQ(mails_of("zoe@exemple.fr"), 6u);
    EXPECT_EQ(mails_of("jean@exemple.fr"), 6u) << "jean's change is his own";
}

// What the service stores and looks up as it is: a control or format character in an identifier
// would make two of them one (PostgreSQL cuts a text at a NUL), or one unreadable.
TEST_P(ServiceOnEachDatabase, RefusesControlCharactersInEveryIdentifier) {
    const std::string token = organizer();
    const std::vector<std::string> bad{
        std::string("nul\0A", 5), "tab\tA",     "line\nA", "del\x7f", "c1\u0085",
        "zero\u200bwidth",        "turn\u202eA"};
    for (const auto& identifier : bad) {
        const std::string shown = json(identifier).dump();
        json draw = draw_body(2, false, 3, "nul");
        draw["drawId"] = identifier;
        EXPECT_EQ(code_of(send(token, draw)), "INVALID") << "drawId " << shown;
        json device = draw_body(2, false, 3, "nul");
        device["deviceId"] = identifier;
        EXPECT_EQ(code_of(send(token, device)), "INVALID") << "deviceId " << shown;
        json change = draw_body(2, false, 3, "nul");
        change["resend"] = "change";
        change["changeId"] = identifier;
        EXPECT_EQ(code_of(send(token, change)), "INVALID") << "changeId " << shown;
        EXPECT_EQ(code_of(service->request_code(
                      json{{"name", "Zoé"}, {"email", "zoe@exemple.fr"}, {"deviceId", identifier}}.dump())),
                  "INVALID")
            << "deviceId " << shown;
        EXPECT_EQ(code_of(service->verify(json{
                      {"email", "zoe@exemple.fr"},
                      {"name", "Zoé"},
                      {"code", "123456"},
                      {"deviceId", identifier},
                      {"deviceName", "Poste"}}.dump())),
                  "INVALID")
            << "deviceId " << shown;
    }
    EXPECT_EQ(mailbox.messages().size(), 1u) << "the code only";
    ASSERT_EQ(send(token, draw_body(2, false, 3, "nul")).status, 200);
    json spaced = draw_body(2, false, 3, "nul A");
    spaced["deviceId"] = "poste de Zoé";
    ASSERT_EQ(send(token, spaced).status, 200) << "a space is no control character";
    EXPECT_EQ(mailbox.messages().size(), 5u);
}

// An e-mail whose delivery fails waits before each new attempt, longer each time up to a bound:
// tried, and logged, once per wait.
TEST_P(ServiceOnEachDatabase, WaitsLongerAfterEachFailedAttemptOfAnEMailLeftUnsent) {
    // A mailbox that is a file cannot be written: every delivery fails until it is a folder again.
    std::filesystem::remove(mailbox.path());
    std::ofstream(mailbox.path()) << "x";
    {
        mail_row left;
        left.organizer = "zoe@exemple.fr";
        left.draw_id = "draw-1";
        left.participant = "p1@exemple.fr";
        left.message_id = "1797000000000.000001.0123456789abcdef@hottelune.localhost";
        left.receipt = std::string(32, 'a');
        left.holder = "Giver1";
        left.created_ms = now;
        left.claimed_by = "stopped";
        left.claimed_until = now;
        left.payload = "Message-ID: <" + left.message_id + ">\r\n\r\nstored\r\n";
        open_database()->add_mail(left);
    }
    const auto failures = [this] {
        return std::count_if(notices.begin(), notices.end(),
                             [](const std::string& n) { return n.rfind("MAIL_FAILED", 0) == 0; });
    };
    ASSERT_EQ(service->resume_abandoned(), 1u);
    EXPECT_EQ(failures(), 1);
    // Each wait, found by moving the clock a second at a time.
    std::vector<std::int64_t> waits;
    for (int attempt = 2; attempt <= 11; ++attempt) {
        std::int64_t waited = 0;
        while (service->resume_abandoned() == 0) {
            ASSERT_LT(waited, 24 * 3600 * 1000) << "never tried again";
            now += 1000;
            waited += 1000;
        }
        waits.push_back(waited);
        EXPECT_EQ(failures(), attempt) << "logged once per attempt";
    }
    EXPECT_GE(waits.front(), 5000) << "not at once";
    EXPECT_EQ(waits[1], 2 * waits[0]) << "longer each time";
    EXPECT_GT(waits.back(), waits.front());
    EXPECT_LE(waits.back(), 3600 * 1000) << "up to a bound";
    EXPECT_EQ(waits.back(), waits[waits.size() - 2]) << "the bound reached";
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]);

    // The organizer asking again does not wait for the next attempt.
    std::filesystem::remove(mailbox.path());
    std::filesystem::create_directory(mailbox.path());
    const json_answer asked = send(organizer(), draw_body(3));
    ASSERT_EQ(asked.status, 200);
    for (const auto& result : asked.body["results"]) EXPECT_EQ(result["ok"], true) << result.dump();
    const auto messages = mailbox.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("stored") != std::string::npos; }),
              1);
}

TEST(Randomness, GivesSixDigitCodesAndLongTokens) {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(random_code(), std::regex("[0-9]{6}")));
    EXPECT_NE(random_hex(32), random_hex(32));
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace hottelune::service
