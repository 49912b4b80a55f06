// SPDX-License-Identifier: MIT
// Several instances of the service on one PostgreSQL database and one SMTP relay, as they run:
// instances killed with SIGKILL in the middle of sendings and started again, a relay that drops
// connections for a while, the database restarted. Whatever happens, each participant ends up
// with one e-mail.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "postgres_support.hpp"
#include "process_support.hpp"
#include "service.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

using nlohmann::json;
using testing::child_process;
using monotonic = std::chrono::steady_clock;

constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SeveralInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = testing::postgres_server::missing(); !missing.empty())
            GTEST_SKIP() << missing;
        auto& server = testing::postgres_server::shared();
        url = server.fresh_database();
        const auto login = server.login();
        std::ofstream(state.path() / "database-credentials") << login.username << "\n"
                                                             << login.password << "\n";
        // One key for every instance: each takes over the e-mails that the others sealed.
        std::ofstream(state.path() / "payload-key") << std::string(64, 'a') << "\n";
        // The organizer as a verification would have left it: only the digest of its token.
        open_postgres_store(url, login)
            ->put_organizer(sha256_hex(token), {"zoe@exemple.fr", "Zoé Martin", 0}, now_ms());
        sink = std::make_unique<child_process>(
            std::vector<std::string>{HOTTELUNE_TEST_PYTHON, HOTTELUNE_SMTP_SINK, "--brief", "--drop-while",
                                     drop_file().string(), "--hold-while", hold_file().string()});
        const auto line = sink->line_starting("PORT ");
        ASSERT_TRUE(line) << "the SMTP server did not start";
        smtp_port = std::stoi(line->substr(5));
        // Its lines are read as they come: a full pipe would stop the server itself.
        drainer = std::thread([this] {
            while (!draining_done) {
                if (const auto read = sink->next_line(std::chrono::milliseconds(200))) {
                    std::lock_guard lock(lines_mutex);
                    lines.push_back(*read);
                }
            }
        });
    }

    void TearDown() override {
        draining_done = true;
        if (drainer.joinable()) drainer.join();
    }

    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    std::filesystem::path drop_file() const { return state.path() / "drop"; }
    std::filesystem::path hold_file() const { return state.path() / "hold"; }

    /** True once the relay printed a line holding the text, false after the time limit. */
    bool relay_says(const std::string& text, std::chrono::seconds limit) {
        const auto end = monotonic::now() + limit;
        while (monotonic::now() < end) {
            {
                std::lock_guard lock(lines_mutex);
                for (const auto& line : lines)
                    if (line.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    /** An instance on the port; nullptr when it did not start. */
    std::unique_ptr<child_process> start_instance(int port, int lease_seconds = 4) {
        auto child = std::make_unique<child_process>(std::vector<std::string>{
            HOTTELUNE_SERVICE_EXECUTABLE, "--port=" + std::to_string(port), "--database=" + url,
            "--database-credentials=" + (state.path() / "database-credentials").string(),
            "--payload-key-file=" + (state.path() / "payload-key").string(),
            "--smtp=smtp://127.0.0.1:" + std::to_string(smtp_port), "--from=tirage@hottelune.example",
            "--lease=" + std::to_string(lease_seconds), "--workers=4", "--daily-limit=1000000",
            "--rate-limit=1000000"});
        if (!child->line_starting("LISTENING ")) return nullptr;
        return child;
    }

    static json draw(int number, int from, int count) {
        json items = json::array();
        for (int i = from; i < from + count; ++i)
            items.push_back(
                {{"giver",
                  {{"firstName", "Giver" + std::to_string(i)},
                   {"lastName", "Nom"},
                   {"email", "d" + std::to_string(number) + "-p" + std::to_string(i) + "@exemple.fr"}}},
                 {"receiver", {{"firstName", "Receiver" + std::to_string(i)}, {"lastName", "Léger"}}}});
        return {{"drawId", "draw-" + std::to_string(number)},
                {"deviceId", "d"},
                {"organizerName", "Zoé Martin"},
                {"groupName", "Famille"},
                {"total", 15},
                {"resend", false},
                {"options", {{"budget", "20 €"}, {"eventDate", "2026-12-24"}, {"message", "Joyeux Noël !"}}},
                {"items", items}};
    }

    struct client_outcome {
        bool done = false;     // every item answered ok
        int undocumented = 0;  // a server error that the error vocabulary does not name
        int documented = 0;    // 503 SERVER: the database is away
    };

    static client_outcome post(int port, const json& body, const std::string& path = "/api/app/draws/send") {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(30, 0);
        const auto result = client.Post(path, {{"Authorization", std::string("Bearer ") + token}},
                                        body.dump(), "application/json");
        client_outcome outcome;
        if (!result) return outcome;  // the instance was killed: the application tries again
        const json answer = json::parse(result->body, nullptr, false);
        if (result->status == 503 && answer.is_object() && answer.value("statusMessage", "") == "SERVER") {
            ++outcome.documented;
            return outcome;
        }
        if (result->status >= 500) {
            ++outcome.undocumented;
            ADD_FAILURE() << result->status << " " << result->body;
            return outcome;
        }
        if (result->status != 200 || !answer.is_object() || !answer.contains("results")) {
            ADD_FAILURE() << result->status << " " << result->body;
            return outcome;
        }
        outcome.done = answer["results"].size() == body["items"].size();
        for (const auto& item : answer["results"]) outcome.done = outcome.done && item.value("ok", false);
        return outcome;
    }

    /** Waits until no e-mail is left unsent in the database; false after the time limit. */
    bool queue_empties(std::chrono::seconds limit) {
        const auto end = monotonic::now() + limit;
        while (monotonic::now() < end) {
            if (testing::postgres_server::shared().query(
                    url, "SELECT count(*) FROM mails WHERE sent_ms IS NULL") == "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    /** Every message the relay accepted, once it has been quiet a moment; the Message-IDs by recipient. */
    std::map<std::string, std::multiset<std::string>> received() {
        std::size_t seen = 0;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            std::lock_guard lock(lines_mutex);
            if (lines.size() == seen) break;
            seen = lines.size();
        }
        std::map<std::string, std::multiset<std::string>> out;
        std::lock_guard lock(lines_mutex);
        for (const auto& line : lines) {
            const json mail = json::parse(line, nullptr, false);
            if (!mail.is_object() || !mail.contains("rcpt_tos")) continue;
            for (const auto& to : mail["rcpt_tos"]) out[to].insert(mail.value("message_id", ""));
        }
        return out;
    }

    /** Checks one distinct Message-ID per participant of the draws; gives the duplicate copies. */
    static int expect_once_each(const std::map<std::string, std::multiset<std::string>>& mails, int draws) {
        int duplicates = 0;
        for (int d = 0; d < draws; ++d) {
            for (int p = 0; p < 15; ++p) {
                const std::string address =
                    "d" + std::to_string(d) + "-p" + std::to_string(p) + "@exemple.fr";
                const auto found = mails.find(address);
                if (found == mails.end()) {
                    ADD_FAILURE() << "no e-mail for " << address;
                    continue;
                }
                const std::set<std::string> distinct(found->second.begin(), found->second.end());
                EXPECT_EQ(distinct.size(), 1u) << address << " got different e-mails";
                duplicates += static_cast<int>(found->second.size() - distinct.size());
            }
        }
        return duplicates;
    }

    testing::temp_dir state;
    std::string url;
    std::unique_ptr<child_process> sink;
    int smtp_port = 0;
    std::thread drainer;
    std::atomic<bool> draining_done{false};
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(SeveralInstancesTest, SendsEveryEMailOnceWhileInstancesAreKilledAndTheRelayDropsConnections) {
    constexpr int draws = 200;
    constexpr int instances = 3;
    std::vector<int> ports;
    std::vector<std::unique_ptr<child_process>> running;
    for (int i = 0; i < instances; ++i) {
        ports.push_back(testing::free_port());
        running.push_back(start_instance(ports.back()));
        ASSERT_TRUE(running.back()) << "instance " << i << " did not start";
    }

    // Kills one instance at a random moment every two to six seconds (dozens of kills in a run,
    // far more than any real service sees), then starts it again.
    std::mutex running_mutex;
    std::atomic<bool> finished{false};
    std::atomic<int> kills{0};
    std::thread killer([&] {
        std::mt19937 random(20261224);
        while (!finished) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(2000, 6000)(random)));
            if (finished) break;
            const auto slot =
                static_cast<std::size_t>(std::uniform_int_distribution(0, instances - 1)(random));
            std::lock_guard lock(running_mutex);
            running[slot]->stop(SIGKILL);
            ++kills;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(0, 300)(random)));
            for (int attempt = 0; attempt < 5 && !(running[slot] = start_instance(ports[slot])); ++attempt) {
            }
        }
    });

    const auto started = monotonic::now();
    int turn = 0;
    int undocumented = 0;
    int attempts = 0;
    bool dropping = false;
    monotonic::time_point dropping_since{};
    for (int d = 0; d < draws; ++d) {
        if (d == draws / 2) {
            std::ofstream(drop_file()) << "drop\n";
            dropping = true;
            dropping_since = monotonic::now();
        }
        for (const auto& [from, count] : {std::pair{0, 10}, std::pair{10, 5}}) {
            const json body = draw(d, from, count);
            for (int attempt = 0;; ++attempt) {
                if (dropping && monotonic::now() - dropping_since > std::chrono::milliseconds(1500)) {
                    std::filesystem::remove(drop_file());
                    dropping = false;
                }
                // Sent through the instances in turn; an answer lost or not ok is asked again of
                // the next one, as the application resumes a sending.
                const client_outcome outcome =
                    post(ports[static_cast<std::size_t>(turn++ % instances)], body);
                ++attempts;
                undocumented += outcome.undocumented;
                if (outcome.done) break;
                ASSERT_LT(attempt, 300) << "draw " << d << " never went through";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    finished = true;
    killer.join();
    const auto sending = std::chrono::duration<double>(monotonic::now() - started).count();

    ASSERT_TRUE(queue_empties(std::chrono::seconds(60))) << "e-mails left unsent";
    const auto mails = received();
    const int duplicates = expect_once_each(mails, draws);
    const int total = draws * 15;
    std::cout << "SEVERAL_INSTANCES draws=" << draws << " e-mails=" << total << " requests=" << attempts
              << " kills=" << kills << " duplicates=" << duplicates << " seconds=" << sending << std::endl;
    RecordProperty("duplicates", duplicates);
    RecordProperty("kills", kills.load());
    EXPECT_GT(kills, 0);
    EXPECT_LT(duplicates * 1000, total) << "a second copy (same Message-ID) for 1 e-mail in 1,000 or more";
    EXPECT_EQ(undocumented, 0);
    EXPECT_EQ(testing::postgres_server::shared().query(url, "SELECT count(*) FROM mails WHERE payload <> ''"),
              "0")
        << "no rendered text is kept once sent";

    // What the machine's monitoring sees afterwards, on any instance.
    std::lock_guard lock(running_mutex);
    httplib::Client client("127.0.0.1", ports[0]);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << health->body;
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\nhottelune_queue_length 0\n"), std::string::npos) << metrics->body;
}

// The database restarted in the middle of a sending: the relay takes e-mails while it is away,
// each request meanwhile fails with the documented error, and once it is back the sending
// completes, nothing lost or doubled.
TEST_F(SeveralInstancesTest, FailsCleanlyWhileTheDatabaseRestartsAndCompletesAfterwards) {
    constexpr int draws = 10;
    const int port = testing::free_port();
    // A lease long enough for the relay's time limit (half of it) to outlast the held message.
    auto instance = start_instance(port, 12);
    ASSERT_TRUE(instance);
    auto& server = testing::postgres_server::shared();
    int documented = 0;
    const auto send_draw = [&](int d) {
        for (const auto& [from, count] : {std::pair{0, 10}, std::pair{10, 5}}) {
            for (int attempt = 0;; ++attempt) {
                const client_outcome outcome = post(port, draw(d, from, count));
                documented += outcome.documented;
                EXPECT_EQ(outcome.undocumented, 0);
                if (outcome.done) break;
                ASSERT_LT(attempt, 200) << "draw " << d << " never went through";
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    };
    for (int d = 0; d < draws / 2; ++d) send_draw(d);

    // One request in flight: its e-mails are recorded, the relay holds the first one while the
    // server stops, then takes all ten, which cannot be recorded as sent until the server is back.
    std::ofstream(hold_file()) << "hold\n";
    client_outcome in_flight;
    std::thread during([&] { in_flight = post(port, draw(draws / 2, 0, 10)); });
    const bool held = relay_says("holding", std::chrono::seconds(20));
    server.stop();
    std::filesystem::remove(hold_file());
    during.join();
    ASSERT_TRUE(held) << "the relay never got the request's first e-mail";
    EXPECT_TRUE(in_flight.done) << "the relay took the ten e-mails: the answer says so";

    // Requests while it is away: refused with the documented error, at once.
    const auto started = monotonic::now();
    const client_outcome away = post(port, draw(draws / 2, 10, 5));
    EXPECT_EQ(away.documented, 1) << "503 SERVER while the database is away";
    const client_outcome resumed = post(port, draw(draws / 2, 0, 10));
    EXPECT_EQ(resumed.documented, 1) << "a resumed sending too";
    const client_outcome code = post(port, {{"name", "Zoé"}, {"email", "zoe@exemple.fr"}, {"deviceId", "d"}},
                                     "/api/app/organizer/code");
    EXPECT_EQ(code.documented, 1) << "a code request too";
    EXPECT_LT(monotonic::now() - started, std::chrono::seconds(10)) << "answered, not hung";
    httplib::Client client("127.0.0.1", port);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_EQ(json::parse(health->body).value("database", true), false);

    server.start();
    for (int d = draws / 2; d < draws; ++d) send_draw(d);
    ASSERT_TRUE(queue_empties(std::chrono::seconds(30)));
    const int duplicates = expect_once_each(received(), draws);
    const int refused = documented + away.documented + resumed.documented + code.documented;
    std::cout << "DATABASE_RESTART documented_failures=" << refused << " duplicates=" << duplicates
              << std::endl;
    // The instance did not stop: what the relay took while the database was away is recorded
    // once it is back, and never sent again.
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(client.Get("/healthz")->status, 200);
}

}  // namespace
}  // namespace hottelune::service
