// SPDX-License-Identifier: MIT
// The service as it runs: its executable, a real SMTP server (aiosmtpd, whose MIME parser reads
// every message), kill -9 in the middle of a sending.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "postgres_support.hpp"
#include "process_support.hpp"
#include "store.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::child_process;

class ServiceProcessTest : public ::testing::Test {
protected:
    void start_sink(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{HOTTELUNE_TEST_PYTHON, HOTTELUNE_SMTP_SINK};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sink = std::make_unique<child_process>(arguments);
        const auto line = sink->line_starting("PORT ");
        ASSERT_TRUE(line) << "the SMTP server did not start";
        smtp_port = std::stoi(line->substr(5));
    }

    void start_service(std::vector<std::string> extra = {},
                       const std::vector<std::string>& environment = {}) {
        std::vector<std::string> arguments{HOTTELUNE_SERVICE_EXECUTABLE, "--port=0",
                                           "--database=" + (state.path() / "service.sqlite").string(),
                                           "--from=tirage@hottelune.example"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        service = std::make_unique<child_process>(arguments, environment);
        const auto line = service->line_starting("LISTENING ");
        ASSERT_TRUE(line) << "the service did not start";
        port = std::stoi(line->substr(line->rfind(':') + 1));
    }

    httplib::Result post(const std::string& path, const json& body, const std::string& token = {}) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Origin", "hottelune://app"}};
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post(path.c_str(), headers, body.dump(), "application/json");
    }

    /** The next message the SMTP server accepted, as its MIME parser read it. */
    json next_mail(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto line = sink->next_line(limit);
        if (!line) return nullptr;
        return json::parse(*line);
    }

    std::string verified_token(const std::function<std::string()>& read_code) {
        const json asked{{"name", "Zoé Martin"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}};
        EXPECT_EQ(post("/api/app/organizer/code", asked)->status, 200);
        return token_for(read_code());
    }

    std::string token_for(const std::string& code) {
        auto verified = post("/api/app/organizer/verify", {{"email", "zoe@exemple.fr"},
                                                           {"name", "Zoé Martin"},
                                                           {"code", code},
                                                           {"deviceId", "d"},
                                                           {"deviceName", "Poste"}});
        EXPECT_EQ(verified->status, 200);
        return json::parse(verified->body).value("token", "");
    }

    std::string token_from_relay() {
        return verified_token([this] {
            const json mail = next_mail();
            std::smatch code;
            const std::string text = mail.value("text", "");
            EXPECT_TRUE(std::regex_search(text, code, std::regex("code de vérification : ([0-9]{6})")));
            return code[1].str();
        });
    }

    static json draw(const std::string& id, const std::vector<std::pair<json, json>>& pairs, std::size_t from,
                     std::size_t count) {
        json items = json::array();
        for (std::size_t i = from; i < from + count; ++i)
            items.push_back({{"giver", pairs[i].first}, {"receiver", pairs[i].second}});
        return {{"drawId", id},
                {"deviceId", "d"},
                {"organizerName", "Zoé Martin"},
                {"groupName", "Famille"},
                {"total", pairs.size()},
                {"resend", false},
                {"options", {{"budget", "20 €"}, {"eventDate", "2026-12-24"}, {"message", "Joyeux Noël !"}}},
                {"items", items}};
    }

    static std::vector<std::pair<json, json>> people(std::size_t count, const std::string& prefix) {
        std::vector<std::pair<json, json>> out;
        for (std::size_t i = 0; i < count; ++i)
            out.emplace_back(json{{"firstName", "Giver" + std::to_string(i)},
                                  {"lastName", "Nom"},
                                  {"email", prefix + std::to_string(i) + "@exemple.fr"}},
                             json{{"firstName", "Receiver" + std::to_string(i)}, {"lastName", "Léger"}});
        return out;
    }

    static std::map<std::string, std::string> headers_of(const json& mail) {
        std::map<std::string, std::string> out;
        for (const auto& header : mail["headers"]) out[header[0]] += header[1].get<std::string>();
        return out;
    }

    /** What every message must be, whatever its text: well-formed, with our headers only. */
    static void expect_well_formed(const json& mail, const std::string& recipient) {
        ASSERT_TRUE(mail.is_object()) << "no message arrived for " << recipient;
        EXPECT_EQ(mail["defects"], json::array()) << recipient;
        EXPECT_EQ(mail["rcpt_tos"], json::array({recipient}));
        EXPECT_EQ(mail["mail_from"], "tirage@hottelune.example");
        EXPECT_EQ(mail["type"], "multipart/alternative");
        EXPECT_FALSE(mail["text"].get<std::string>().empty());
        EXPECT_FALSE(mail["html"].get<std::string>().empty());
        EXPECT_TRUE(mail["date_ok"].get<bool>());
        EXPECT_LE(mail["longest_line"].get<int>(), 998);
        EXPECT_FALSE(mail["bare_lf"].get<bool>());
        std::multiset<std::string> names;
        for (const auto& header : mail["headers"]) names.insert(header[0]);
        const std::multiset<std::string> ours{"Date",       "From",         "To",          "Subject",
                                              "Message-ID", "MIME-Version", "Content-Type"};
        std::multiset<std::string> without_reply_to = names;
        without_reply_to.erase("Reply-To");
        EXPECT_EQ(without_reply_to, ours) << "no header comes from what the users typed";
        const auto headers = headers_of(mail);
        EXPECT_NE(headers.at("To").find("<" + recipient + ">"), std::string::npos);
        EXPECT_TRUE(
            std::regex_match(headers.at("Message-ID"), std::regex("<[0-9a-f.]+@hottelune\\.example>")))
            << headers.at("Message-ID");
    }

    testing::temp_dir state;
    std::unique_ptr<child_process> sink;
    std::unique_ptr<child_process> service;
    int smtp_port = 0;
    int port = 0;
};

TEST_F(ServiceProcessTest, MailsTheCodeAndEveryDrawEMailThroughARealRelay) {
    start_sink();
    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)});
    // A name that tries to add a header is refused; one that only looks like an address is
    // encoded.
    const json injected{
        {"name", "Zoé \"Z\" Martin\r\nBcc: evil@exemple.fr"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}};
    ASSERT_EQ(post("/api/app/organizer/code", injected)->status, 400);
    const json asked{
        {"name", "Zoé \"Z\" Martin <evil@exemple.fr>"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}};
    ASSERT_EQ(post("/api/app/organizer/code", asked)->status, 200);
    const json code_mail = next_mail();
    expect_well_formed(code_mail, "zoe@exemple.fr");
    std::smatch code;
    const std::string code_text = code_mail.value("text", "");
    ASSERT_TRUE(std::regex_search(code_text, code, std::regex("code de vérification : ([0-9]{6})")));
    EXPECT_NE(code_mail["html"].get<std::string>().find(code[1].str()), std::string::npos);
    EXPECT_EQ(headers_of(code_mail).at("Subject"), "Votre code de vérification Hottelune : " + code[1].str());
    const std::string token = token_for(code[1].str());
    ASSERT_FALSE(token.empty());

    // Names that try to add headers or look like encoded words.
    auto pairs = people(15, "p");
    pairs[0].first["firstName"] = "Jean\r\nBcc: evil@exemple.fr";
    pairs[1].first["lastName"] = "=?UTF-8?B?QmNjOiBldmlsQGV4ZW1wbGUuZnI=?=";
    pairs[2].first["firstName"] = "Zoé \"🎁\" <evil@exemple.fr>";
    pairs[3].second["firstName"] = "Lou\r\n\r\n<script>alert(1)</script>";
    for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{0, 10}, {10, 5}}) {
        json batch = draw("d-1", pairs, from, count);
        // A line of a single dot would end the SMTP data early unless it is escaped.
        batch["options"]["message"] = "Joyeux Noël !\n.\n..\nÀ bientôt";
        auto sent = post("/api/app/draws/send", batch, token);
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->status, 200) << sent->body;
        for (const auto answer = json::parse(sent->body); const auto& result : answer["results"])
            EXPECT_EQ(result["ok"], true);
    }
    std::set<std::string> message_ids{headers_of(code_mail).at("Message-ID")};
    std::map<std::string, json> by_recipient;
    for (int i = 0; i < 15; ++i) {
        const json mail = next_mail();
        ASSERT_TRUE(mail.is_object());
        by_recipient[mail["rcpt_tos"][0]] = mail;
        message_ids.insert(headers_of(mail).at("Message-ID"));
    }
    EXPECT_EQ(message_ids.size(), 16u);
    for (std::size_t i = 0; i < 15; ++i) {
        const std::string recipient = pairs[i].first["email"];
        const json& mail = by_recipient[recipient];
        expect_well_formed(mail, recipient);
        const auto headers = headers_of(mail);
        EXPECT_EQ(headers.at("Subject"), "🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !");
        EXPECT_EQ(headers.at("Reply-To"), "Zoé Martin <zoe@exemple.fr>");
        const std::string text = mail["text"];
        const std::string html = mail["html"];
        std::smatch link;
        ASSERT_TRUE(std::regex_search(text, link,
                                      std::regex("http://127\\.0\\.0\\.1:[0-9]+/confirmation/[0-9a-f]{32}")));
        EXPECT_NE(html.find(link[0].str()), std::string::npos) << "the receipt link in both parts";
        if (i != 3) {
            EXPECT_NE(text.find("Receiver" + std::to_string(i) + " Léger"), std::string::npos);
            // The parser keeps the message's CRLF line ends.
            EXPECT_NE(text.find("Joyeux Noël !\r\n.\r\n..\r\nÀ bientôt\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(by_recipient["p3@exemple.fr"]["html"].get<std::string>().find("<script>"), std::string::npos);
    // A hosted service never shows a code.
    for (const auto& line : service->lines()) EXPECT_NE(line.rfind("CODE", 0), 0u) << line;
    EXPECT_FALSE(service->line_starting("CODE", std::chrono::milliseconds(300)));
}

TEST_F(ServiceProcessTest, MailsAnAddressWhoseLocalPartMustBeQuoted) {
    start_sink();
    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)});
    const std::string token = token_from_relay();
    ASSERT_FALSE(token.empty());
    auto pairs = people(3, "p");
    pairs[1].first["email"] = "A\\B@Exemple.fr";
    auto sent = post("/api/app/draws/send", draw("d-quoted", pairs, 0, 3), token);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    std::set<std::string> answered;
    const json answer = json::parse(sent->body);
    for (const auto& result : answer["results"]) {
        EXPECT_EQ(result["ok"], true) << result.dump();
        answered.insert(result["email"]);
    }
    // Answered under the address the interface keeps: lowered as it lowers it.
    EXPECT_EQ(answered, (std::set<std::string>{"p0@exemple.fr", "a\\b@exemple.fr", "p2@exemple.fr"}));
    std::set<std::string> recipients;
    for (int i = 0; i < 3; ++i) {
        const json mail = next_mail();
        ASSERT_TRUE(mail.is_object());
        const std::string recipient = mail["rcpt_tos"][0];
        recipients.insert(recipient);
        expect_well_formed(mail, recipient);
    }
    EXPECT_EQ(recipients, (std::set<std::string>{"p0@exemple.fr", "\"a\\\\b\"@exemple.fr", "p2@exemple.fr"}));
}

TEST_F(ServiceProcessTest, MailsAChangeOfReceiverThroughARealRelay) {
    start_sink();
    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)});
    const std::string token = token_from_relay();
    const auto pairs = people(3, "p");
    ASSERT_EQ(post("/api/app/draws/send", draw("d-change", pairs, 0, 3), token)->status, 200);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_mail().is_object());

    json change = draw("d-change", pairs, 0, 1);
    change["resend"] = "change";
    change["changeId"] = "c-1";
    change["items"][0]["receiver"] = {{"firstName", "Élise"}, {"lastName", "<b>Nouvelle</b>"}};
    auto sent = post("/api/app/draws/send", change, token);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    const json mail = next_mail();
    expect_well_formed(mail, "p0@exemple.fr");
    EXPECT_EQ(headers_of(mail).at("Subject"), "🎅 Ton Père Noël secret — la personne à gâter a changé");
    const std::string text = mail["text"];
    const std::string html = mail["html"];
    EXPECT_NE(
        text.find("Bonjour Giver0,\r\n\r\nLe tirage au sort de Noël « Famille » organisé par Zoé Martin a "
                  "changé, sans que personne ne voie qui offre à qui. Oublie le nom reçu dans l'email "
                  "précédent : tu offres désormais un cadeau à :\r\n\r\n    🎁 Élise <b>Nouvelle</b>\r\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("Receiver0"), std::string::npos);
    EXPECT_NE(html.find("<p>Le tirage au sort de Noël « Famille » organisé par Zoé Martin a changé, sans que "
                        "personne ne voie qui offre à qui. Oublie le nom reçu dans l'email précédent : tu "
                        "offres désormais un cadeau à :</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("🎁 <strong>Élise &lt;b&gt;Nouvelle&lt;/b&gt;</strong>"), std::string::npos) << html;
    std::smatch link;
    ASSERT_TRUE(
        std::regex_search(text, link, std::regex("http://127\\.0\\.0\\.1:[0-9]+/confirmation/[0-9a-f]{32}")));
    EXPECT_NE(html.find(link[0].str()), std::string::npos);
}

TEST_F(ServiceProcessTest, KilledInTheMiddleOfABatchSendsEachParticipantOnceWhenRetried) {
    // The relay takes the code and three draw e-mails, then holds the next one at MAIL FROM.
    start_sink({"--hold-after", "4"});
    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)});
    const std::string token = token_from_relay();
    const auto pairs = people(10, "p");
    const json batch = draw("d-kill", pairs, 0, 10);
    std::thread first([&] { post("/api/app/draws/send", batch, token); });
    std::multiset<std::string> recipients;
    for (int i = 0; i < 3; ++i) {
        const json mail = next_mail();
        ASSERT_TRUE(mail.is_object());
        recipients.insert(mail["rcpt_tos"][0].get<std::string>());
    }
    ASSERT_EQ(next_mail(), json({{"held", true}}));
    service->stop(SIGKILL);
    first.join();

    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)});
    auto retried = post("/api/app/draws/send", batch, token);
    ASSERT_TRUE(retried);
    ASSERT_EQ(retried->status, 200) << retried->body;
    for (const auto answer = json::parse(retried->body); const auto& result : answer["results"])
        EXPECT_EQ(result["ok"], true);
    for (int i = 0; i < 7; ++i) {
        const json mail = next_mail();
        ASSERT_TRUE(mail.is_object());
        expect_well_formed(mail, mail["rcpt_tos"][0]);
        recipients.insert(mail["rcpt_tos"][0].get<std::string>());
    }
    EXPECT_TRUE(next_mail(std::chrono::milliseconds(500)).is_null()) << "nothing more";
    for (const auto& [giver, receiver] : pairs)
        EXPECT_EQ(recipients.count(giver["email"]), 1u) << giver["email"];
}

TEST_F(ServiceProcessTest, KeepsOneEMailPerParticipantInTheMailboxWhereverItIsKilled) {
    const auto mailbox = state.path() / "mailbox";
    start_service({"--mailbox=" + mailbox.string()});
    const std::string token = verified_token([this] {
        const auto line = service->line_starting("CODE zoe@exemple.fr ");
        return line ? line->substr(line->rfind(' ') + 1) : std::string();
    });
    std::mt19937 random(std::random_device{}());
    std::vector<std::string> givers;
    for (int round = 0; round < 10; ++round) {
        const auto pairs = people(10, "r" + std::to_string(round) + "p");
        for (const auto& pair : pairs) givers.push_back(pair.first["email"]);
        const json batch = draw("d-" + std::to_string(round), pairs, 0, 10);
        std::thread first([&] { post("/api/app/draws/send", batch, token); });
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
        service->stop(SIGKILL);
        first.join();
        start_service({"--mailbox=" + mailbox.string()});
        auto retried = post("/api/app/draws/send", batch, token);
        ASSERT_TRUE(retried);
        ASSERT_EQ(retried->status, 200) << retried->body;
        for (const auto answer = json::parse(retried->body); const auto& result : answer["results"])
            EXPECT_EQ(result["ok"], true);
    }
    std::map<std::string, int> files;
    for (const auto& entry : std::filesystem::directory_iterator(mailbox)) {
        const std::string name = entry.path().filename().string();
        const auto dash = name.rfind('-');
        files[name.substr(dash + 1, name.size() - dash - 5)] += 1;
    }
    for (const auto& giver : givers) EXPECT_EQ(files[giver], 1) << giver;
    EXPECT_EQ(files.size(), givers.size() + 1) << "and the code";
}

TEST_F(ServiceProcessTest, LogsInToTheRelayWithCredentialsFromAFileOrTheEnvironment) {
    start_sink({"--auth", "tirage@hottelune.example:un mot de passe"});
    std::ofstream(state.path() / "smtp") << "tirage@hottelune.example\nun mot de passe\n";
    struct table_case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
    };
    const std::string relay = "--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port);
    const std::vector<table_case> cases{
        {"file", {relay, "--smtp-credentials=" + (state.path() / "smtp").string()}, {}, 200},
        {"environment",
         {relay},
         {"HOTTELUNE_SMTP_USERNAME=tirage@hottelune.example", "HOTTELUNE_SMTP_PASSWORD=un mot de passe"},
         200},
        {"wrong password",
         {relay},
         {"HOTTELUNE_SMTP_USERNAME=tirage@hottelune.example", "HOTTELUNE_SMTP_PASSWORD=x"},
         502},
        {"none", {relay}, {}, 502},
    };
    for (const auto& c : cases) {
        start_service(c.arguments, c.environment);
        auto asked = post("/api/app/organizer/code",
                          {{"name", "Zoé"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}});
        ASSERT_TRUE(asked) << c.name;
        EXPECT_EQ(asked->status, c.status) << c.name;
        if (c.status == 200) expect_well_formed(next_mail(), "zoe@exemple.fr");
        for (const auto& line : service->lines())
            EXPECT_EQ(line.find("un mot de passe"), std::string::npos) << line;
        service->stop(SIGTERM);
    }
    EXPECT_TRUE(next_mail(std::chrono::milliseconds(300)).is_null());
}

TEST_F(ServiceProcessTest, RequiresStartTlsFromARelayBeyondTheLoopback) {
    const std::string outside = testing::outside_address();
    if (outside.empty()) GTEST_SKIP() << "no address beyond the loopback was given to this test";
    // The test server offers no STARTTLS: the service refuses to send in clear over the network.
    start_sink({"--host", outside});
    start_service({"--smtp=smtp://" + outside + ":" + std::to_string(smtp_port)});
    auto asked =
        post("/api/app/organizer/code", {{"name", "Zoé"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 502);
    EXPECT_EQ(json::parse(asked->body)["statusMessage"], "MAIL_FAILED");
    EXPECT_TRUE(next_mail(std::chrono::milliseconds(500)).is_null());
}

// An e-mail left unsent by an instance stopped in the middle, and the relay unreachable when the
// service starts again: the attempt is logged once, the next one waits, and SIGTERM still ends the
// service at once.
TEST_F(ServiceProcessTest, WaitsBeforeTryingAnUnreachableRelayAgainAndStopsOnSigterm) {
    {
        auto store = open_sqlite_store(state.path() / "service.sqlite");
        mail_row left;
        left.organizer = "zoe@exemple.fr";
        left.draw_id = "d-left";
        left.participant = "p0@exemple.fr";
        left.message_id = "1797000000000.000001.0123456789abcdef@hottelune.example";
        left.receipt = std::string(32, 'c');
        left.holder = "Giver0";
        left.created_ms = 1'797'000'000'000;
        left.claimed_by = "stopped";
        left.claimed_until = left.created_ms + 60'000;
        left.payload = "Message-ID: <" + left.message_id + ">\r\nSubject: left\r\n\r\nstored\r\n";
        store->add_mail(left);
    }
    // Nothing listens on that port: every connection is refused at once.
    start_service({"--smtp=smtp://127.0.0.1:" + std::to_string(testing::free_port())});
    ASSERT_TRUE(service->line_starting("MAIL_FAILED", std::chrono::seconds(30)))
        << "the left e-mail was tried";
    // Read for a while: the second attempt waits longer than that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int failures = 1;
    while (const auto line = service->next_line(
               std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
        if (line->rfind("MAIL_FAILED", 0) == 0) ++failures;
    EXPECT_EQ(failures, 1) << "one attempt, logged once";
    const auto status = service->stop_within(SIGTERM, std::chrono::seconds(10));
    ASSERT_TRUE(status) << "SIGTERM did not stop the service";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(ServiceProcessTest, RefusesToStartOnAnSmtpUrlWithCredentials) {
    child_process refused(
        {HOTTELUNE_SERVICE_EXECUTABLE, "--port=0", "--smtp=smtp://user:secret@127.0.0.1:25"});
    EXPECT_FALSE(refused.line_starting("LISTENING", std::chrono::seconds(5)));
    EXPECT_NE(refused.stop(SIGKILL), 0);
}

}  // namespace
}  // namespace hottelune::service
