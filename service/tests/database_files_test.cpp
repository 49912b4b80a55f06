// SPDX-License-Identifier: MIT
// Who gives to whom, read from the database's files: after a sending through the running
// service and a real relay, the SQLite file and its write-ahead log, and PostgreSQL's data folder
// with its dead row versions and its own log, hold none of the participants' names. And an
// instance started after one that was killed sends its e-mails only with the same key.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "payload_key.hpp"
#include "postgres_support.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::child_process;

constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string key_digits = "6b3f0c2a9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a";

struct person {
    std::string first, last, email;
};
// Names found nowhere else, each in a part that survives the e-mail's encodings (quoted-printable
// writes "é" as "=C3=A9").
const std::vector<person> people{{"Zéphyrine", "Quintavalle", "p0@exemple.fr"},
                                 {"Barnabé", "Ostrowski", "p1@exemple.fr"},
                                 {"Philomène", "Vandersteen", "p2@exemple.fr"}};
const std::vector<std::string> name_parts{"phyrine",   "Quintavalle", "Barnab",
                                          "Ostrowski", "Philom",      "Vandersteen"};

/** Each receiver is the next giver. */
json draw() {
    json items = json::array();
    for (std::size_t i = 0; i < people.size(); ++i) {
        const auto& giver = people[i];
        const auto& receiver = people[(i + 1) % people.size()];
        items.push_back(
            {{"giver", {{"firstName", giver.first}, {"lastName", giver.last}, {"email", giver.email}}},
             {"receiver", {{"firstName", receiver.first}, {"lastName", receiver.last}}}});
    }
    return {{"drawId", "d-noel"},
            {"deviceId", "d"},
            {"organizerName", "Zoé Martin"},
            {"groupName", "Famille"},
            {"total", people.size()},
            {"resend", false},
            {"options", {{"budget", "20 €"}, {"eventDate", "2026-12-24"}, {"message", "Joyeux Noël !"}}},
            {"items", items}};
}

/** Every file under the path (or the file itself) that holds one of the parts (a part of a name), with the
 * part. */
std::vector<std::string> names_in(const std::filesystem::path& where,
                                  const std::vector<std::string>& parts = name_parts) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_regular_file(where)) {
        files.push_back(where);
    } else {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(where))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::vector<std::string> found;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const auto& part : parts)
            if (bytes.find(part) != std::string::npos) found.push_back(file.string() + ": " + part);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

class DatabaseFilesTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            auto& server = testing::postgres_server::shared();
            database = server.fresh_database();
            std::ofstream(state.path() / "database-credentials") << server.login().username << "\n"
                                                                 << server.login().password << "\n";
        } else {
            database = (state.path() / "service.sqlite").string();
        }
        std::ofstream(state.path() / "payload-key") << key_digits << "\n";
        // The organizer as a verification would have left it: only the digest of its token.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        open_store(database, login())
            ->put_organizer(sha256_hex(token), {"zoe@exemple.fr", "Zoé Martin", now}, now);
    }

    database_login login() const {
        return GetParam() == "postgresql" ? testing::postgres_server::shared().login() : database_login{};
    }

    void start_sink(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{HOTTELUNE_TEST_PYTHON, HOTTELUNE_SMTP_SINK};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sink = std::make_unique<child_process>(arguments);
        const auto line = sink->line_starting("PORT ");
        ASSERT_TRUE(line) << "the SMTP server did not start";
        smtp_port = std::stoi(line->substr(5));
    }

    /** An instance of the service; nullptr when it did not start. */
    std::unique_ptr<child_process> start_service(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{HOTTELUNE_SERVICE_EXECUTABLE, "--port=0", "--database=" + database,
                                           "--from=tirage@hottelune.example",
                                           "--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port)};
        if (GetParam() == "postgresql") {
            arguments.push_back("--database-credentials=" + (state.path() / "database-credentials").string());
            arguments.push_back("--payload-key-file=" + (state.path() / "payload-key").string());
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto child = std::make_unique<child_process>(arguments);
        const auto line = child->line_starting("LISTENING ");
        if (!line) return nullptr;
        port = std::stoi(line->substr(line->rfind(':') + 1));
        return child;
    }

    httplib::Result send() const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        return client.Post("/api/app/draws/send",
                           {{"Origin", "hottelune://app"}, {"Authorization", std::string("Bearer ") + token}},
                           draw().dump(), "application/json");
    }

    /** The next message the relay accepted, skipping its other lines; null after the time limit. */
    json next_mail() {
        while (const auto line = sink->next_line(std::chrono::seconds(30))) {
            const json read = json::parse(*line, nullptr, false);
            if (read.is_object() && read.contains("rcpt_tos")) return read;
        }
        return nullptr;
    }

    /** Each giver's e-mail arrived once, naming its own receiver. */
    void expect_each_giver_told() {
        std::set<std::string> recipients;
        for (std::size_t i = 0; i < people.size(); ++i) {
            const json mail = next_mail();
            ASSERT_TRUE(mail.is_object()) << "an e-mail is missing";
            const std::string recipient = mail["rcpt_tos"][0];
            recipients.insert(recipient);
            for (std::size_t p = 0; p < people.size(); ++p) {
                if (people[p].email != recipient) continue;
                const auto& receiver = people[(p + 1) % people.size()];
                EXPECT_NE(mail["text"].get<std::string>().find(receiver.first + " " + receiver.last),
                          std::string::npos)
                    << recipient;
            }
        }
        EXPECT_EQ(recipients.size(), people.size());
    }

    /** What holds the database's bytes: the SQLite file and its companions, or PostgreSQL's data folder. */
    std::vector<std::string> names_in_database(const std::vector<std::string>& parts = name_parts) const {
        if (GetParam() == "sqlite") return names_in(state.path(), parts);
        auto& server = testing::postgres_server::shared();
        // Every page written out, the dead row versions with them.
        server.query(database, "CHECKPOINT");
        return names_in(server.query(database, "SHOW data_directory"), parts);
    }

    testing::temp_dir state;
    std::string database;
    std::unique_ptr<child_process> sink;
    int smtp_port = 0;
    int port = 0;
};

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseFilesTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(DatabaseFilesTest, HoldNoNameOfASendingWhileQueuedSentOrStopped) {
    const auto hold = state.path() / "hold";
    std::ofstream(hold) << "hold\n";
    start_sink({"--hold-while", hold.string()});
    auto service = start_service();
    ASSERT_TRUE(service) << "the service did not start";

    // The relay holds the first e-mail: every e-mail of the request is recorded and waits.
    int status = 0;
    std::string body;
    std::thread sending([&] {
        if (const auto answer = send()) {
            status = answer->status;
            body = answer->body;
        }
    });
    const auto holding = sink->line_starting("{\"holding\"");
    EXPECT_TRUE(holding) << "the relay never got an e-mail";
    const auto queued = names_in_database();
    if (GetParam() == "sqlite") {
        EXPECT_TRUE(std::filesystem::exists(state.path() / "service.sqlite-wal")) << "the log was read too";
    }
    std::filesystem::remove(hold);
    sending.join();
    ASSERT_EQ(status, 200) << body;
    for (const auto& result : json::parse(body)["results"]) EXPECT_EQ(result["ok"], true);
    expect_each_giver_told();
    EXPECT_TRUE(queued.empty()) << "while queued:\n" << joined(queued);
    const auto sent = names_in_database();
    EXPECT_TRUE(sent.empty()) << "once sent, the service running:\n" << joined(sent);

    service->stop(SIGTERM);
    const auto stopped = names_in_database();
    EXPECT_TRUE(stopped.empty()) << "once stopped:\n" << joined(stopped);
    for (const auto& line : service->lines()) {
        EXPECT_EQ(line.find(key_digits.substr(0, 16)), std::string::npos) << "never the key: " << line;
        for (const auto& part : name_parts) EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
    if (GetParam() == "sqlite") {
        struct stat status {};
        ASSERT_EQ(stat(local_payload_key_file(database).c_str(), &status), 0) << "made beside the database";
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

// Participants' pages: each giver's e-mail links to a page; lists, marks and messages are written
// (sealed, as the page seals them) and a notification is sent. The files then hold no name, no
// page key and no write secret in clear.
TEST_P(DatabaseFilesTest, HoldNoNameKeyOrWriteSecretOfThePages) {
    start_sink({});
    auto service = start_service();
    ASSERT_TRUE(service) << "the service did not start";
    // Ids, keys and secrets of the page's own lengths, each found nowhere else.
    const auto made = [](const std::string& seed, std::size_t length) {
        std::string out = seed;
        out.resize(length, 'Q');
        return out;
    };
    std::vector<std::string> secrets;
    json body = draw();
    for (std::size_t i = 0; i < people.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string key = made("PageKey" + n, 43);
        secrets.push_back(key);
        body["items"][i]["page"] = {{"id", made("page" + n, 22)},
                                    {"key", key},
                                    {"card", made("sealedCard" + n, 600)},
                                    {"notify", made("notify" + n, 22)}};
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto sent =
        client.Post("/api/app/draws/send",
                    {{"Origin", "hottelune://app"}, {"Authorization", std::string("Bearer ") + token}},
                    body.dump(), "application/json");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    expect_each_giver_told();

    const auto page_call = [&](const std::string& path, const json& request) {
        const auto answer = client.Post(path, request.dump(), "application/json");
        EXPECT_TRUE(answer && answer->status == 200) << path << (answer ? answer->body : std::string());
    };
    const std::string list_secret = made("ListWriteSecret", 43),
                      thread_secret = made("ThreadWriteSecret", 43);
    secrets.push_back(list_secret);
    secrets.push_back(thread_secret);
    page_call("/api/pages/opened", {{"page", made("page0", 22)}});
    page_call("/api/pages/receipt", {{"page", made("page0", 22)}});
    page_call("/api/pages/blob/put", {{"id", made("list1", 22)},
                                      {"write", list_secret},
                                      {"data", made("sealedList", 900)},
                                      {"kind", "list"},
                                      {"notify", made("notify0", 22)}});
    page_call("/api/pages/thread/post", {{"id", made("thread0", 22)},
                                         {"write", thread_secret},
                                         {"data", made("sealedQuestion", 300)},
                                         {"kind", "question"},
                                         {"notify", made("notify1", 22)}});
    page_call("/api/pages/thread/post", {{"id", made("thread0", 22)},
                                         {"write", thread_secret},
                                         {"data", made("sealedAnswer", 300)},
                                         {"kind", "answer"},
                                         {"notify", made("notify0", 22)}});
    // Three notifications, sent by the background's next turns.
    std::set<std::string> notified;
    std::string stop_link;
    for (int i = 0; i < 3; ++i) {
        const json mail = next_mail();
        ASSERT_TRUE(mail.is_object()) << "a notification is missing";
        notified.insert(mail["rcpt_tos"][0].get<std::string>());
        const auto& text = mail["text"].get_ref<const std::string&>();
        if (const auto at = text.find("/n/"); at != std::string::npos)
            stop_link = text.substr(at, text.find_first_of(" \r\n", at) - at);
        for (const auto& part : name_parts)
            EXPECT_EQ(mail["text"].get<std::string>().find(part), std::string::npos)
                << "a notification names nobody";
    }
    EXPECT_EQ(notified, (std::set<std::string>{people[0].email, people[1].email}));
    // The stop link, with its mac in the query: a page with one button, whose POST stops.
    ASSERT_FALSE(stop_link.empty());
    const auto shown = client.Get(stop_link);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("Ne plus recevoir ces notifications</button>"), std::string::npos)
        << shown->body;
    const auto stopped_answer = client.Post(stop_link, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(stopped_answer);
    EXPECT_EQ(stopped_answer->status, 200);
    const auto forged =
        client.Get(stop_link.substr(0, stop_link.size() - 1) + (stop_link.back() == '0' ? "1" : "0"));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 404);

    std::vector<std::string> parts = name_parts;
    parts.insert(parts.end(), secrets.begin(), secrets.end());
    const auto found = names_in_database(parts);
    EXPECT_TRUE(found.empty()) << "with the service running:\n" << joined(found);
    service->stop(SIGTERM);
    const auto stopped = names_in_database(parts);
    EXPECT_TRUE(stopped.empty()) << "once stopped:\n" << joined(stopped);
    for (const auto& line : service->lines())
        for (const auto& part : parts) EXPECT_EQ(line.find(part), std::string::npos) << line;
}

// An instance killed with its e-mails recorded and not sent: one started with another key
// reports them and sends nothing; one with the same key sends them, intact.
TEST_P(DatabaseFilesTest, SendsTheEMailsOfAKilledInstanceOnlyWithTheSameKey) {
    if (GetParam() == "postgresql") GTEST_SKIP() << "SeveralInstancesTest takes over on PostgreSQL";
    // The relay never answers the first e-mail's MAIL FROM; later ones go through.
    start_sink({"--hold-after", "0"});
    std::ofstream(state.path() / "wrong-key") << std::string(64, '7') << "\n";
    const std::string same_key = "--payload-key-file=" + (state.path() / "payload-key").string();
    auto killed = start_service({same_key});
    ASSERT_TRUE(killed);
    std::thread sending([&] { send(); });
    EXPECT_TRUE(sink->line_starting("{\"held\"")) << "the relay never got an e-mail";
    killed->stop(SIGKILL);
    sending.join();

    auto wrong = start_service({"--payload-key-file=" + (state.path() / "wrong-key").string()});
    ASSERT_TRUE(wrong);
    for (std::size_t i = 0; i < people.size(); ++i)
        EXPECT_TRUE(wrong->line_starting("MAIL_UNREADABLE ")) << "each e-mail is reported";
    wrong->stop(SIGTERM);
    for (const auto& line : wrong->lines())
        EXPECT_EQ(line.rfind("MAIL_FAILED", 0), std::string::npos) << line;
    EXPECT_TRUE(sink->next_line(std::chrono::milliseconds(500)) == std::nullopt) << "nothing sent garbled";

    auto same = start_service({same_key});
    ASSERT_TRUE(same);
    expect_each_giver_told();
    for (const auto& line : same->lines())
        EXPECT_EQ(line.rfind("MAIL_UNREADABLE", 0), std::string::npos) << line;
}

TEST(PayloadKeyProcess, RefusesToStartOnPostgresWithoutAKey) {
    child_process refused(
        {HOTTELUNE_SERVICE_EXECUTABLE, "--port=0", "--database=postgresql://127.0.0.1:1/hottelune"});
    EXPECT_FALSE(refused.line_starting("LISTENING", std::chrono::seconds(5)));
    const int status = refused.stop(SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "refused as a wrong option is, at once";
}

}  // namespace
}  // namespace hottelune::service
