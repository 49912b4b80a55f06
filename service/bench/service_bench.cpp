// SPDX-License-Identifier: MIT
// service_bench: e-mails per second through the whole service (HTTP, rules, database, delivery)
// for 1,000 sendings of 15 participants, to the mailbox and to an SMTP server, each beside a
// floor measured in the same run: the same number of messages handed straight to the same
// delivery, without the service. To the SMTP server, also one and three instances sharing a
// PostgreSQL server (started by the bench in a temporary folder) beside SQLite on one, and one
// instance held to a single connection to the server. Prints figures; passes or fails nothing.
//
//   service_bench [SENDINGS] [CLIENTS]     (defaults: 1000 and 8)
#include "delivery.hpp"
#include "mail.hpp"
#include "postgres_support.hpp"
#include "process_support.hpp"
#include "server.hpp"
#include "test_support.hpp"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace hottelune::service;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr int participants = 15;

std::string sample_message(int i) {
    mail_message mail;
    mail.from_name = "Zoé Martin via Hottelune";
    mail.from_address = "tirage@hottelune.localhost";
    mail.reply_to_name = "Zoé Martin";
    mail.reply_to_address = "zoe@exemple.fr";
    mail.to_name = "Giver Nom";
    mail.to_address = "p" + std::to_string(i) + "@exemple.fr";
    mail.subject = "🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !";
    mail.text = std::string(600, 'x');
    mail.html = "<p>" + std::string(900, 'x') + "</p>";
    mail.date_ms = 1'797'000'000'000;
    mail.message_id = "1797000000000." + std::to_string(i) + ".bench@hottelune.localhost";
    return render_message(mail);
}

/** Seconds to hand count messages straight to the delivery from the given number of threads. */
double floor_seconds(mail_delivery& delivery, int count, int threads) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = clock_type::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                const std::string message = sample_message(i);
                const auto handed = delivery.deliver(
                    {"1797000000000." + std::to_string(i) + ".floor@hottelune.localhost",
                     "tirage@hottelune.localhost", "p" + std::to_string(i) + "@exemple.fr", message});
                if (!handed.ok()) ++failed;
            }
        });
    for (auto& worker : workers) worker.join();
    if (failed > 0) std::printf("  (%d floor deliveries failed)\n", failed.load());
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

json draw_request(const std::string& id, int from, int count, int sending) {
    json items = json::array();
    for (int i = from; i < from + count; ++i)
        items.push_back(
            {{"giver",
              {{"firstName", "Giver" + std::to_string(i)},
               {"lastName", "Nom"},
               {"email", "s" + std::to_string(sending) + "p" + std::to_string(i) + "@exemple.fr"}}},
             {"receiver", {{"firstName", "Receiver" + std::to_string(i)}, {"lastName", "Léger"}}}});
    return {{"drawId", id},
            {"deviceId", "bench"},
            {"organizerName", "Zoé Martin"},
            {"groupName", "Famille"},
            {"total", participants},
            {"resend", false},
            {"options", {{"budget", "20 €"}, {"eventDate", "2026-12-24"}, {"message", "Joyeux Noël !"}}},
            {"items", items}};
}

/**
 * Seconds for the sendings through instances of the service started with these settings on
 * one database, the clients spread over them in turn; e-mails not sent are counted. Each client
 * is an organizer of its own, sending its draws one request after the other as the application
 * does.
 */
double service_seconds(service_settings settings, int sendings, int clients, int& not_sent,
                       int instances = 1) {
    settings.port = 0;
    settings.daily_limit = 1'000'000;
    settings.rate_limit = 1'000'000;
    // The organizer is written as its verification would write it: a digest, never the token, and
    // seen now, so that the instances' upkeep does not delete it as an organizer long gone.
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    std::vector<std::string> tokens;
    {
        auto store = open_store(settings.database.string(),
                                database_login{settings.database_username, settings.database_password});
        for (int c = 0; c < clients; ++c) {
            tokens.push_back(random_hex(32));
            store->put_organizer(sha256_hex(tokens.back()),
                                 {"zoe" + std::to_string(c) + "@exemple.fr", "Zoé Martin", now_ms}, now_ms);
        }
    }
    std::vector<std::unique_ptr<service_server>> servers;
    std::vector<int> ports;
    std::vector<std::thread> serving;
    for (int i = 0; i < instances; ++i) {
        servers.push_back(std::make_unique<service_server>(settings, [](const std::string&) {}));
        ports.push_back(servers.back()->bind());
    }
    for (auto& server : servers) serving.emplace_back([&server] { server->listen(); });

    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::mutex first_failure_mutex;
    std::string first_failure;
    const auto start = clock_type::now();
    std::vector<std::thread> workers;
    for (int c = 0; c < clients; ++c)
        workers.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", ports[static_cast<std::size_t>(c % instances)]);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(120, 0);
            const httplib::Headers headers{
                {"Authorization", "Bearer " + tokens[static_cast<std::size_t>(c)]}};
            for (int s = next++; s < sendings; s = next++) {
                const std::string id = "bench-" + std::to_string(s);
                for (const auto& [from, count] : {std::pair{0, 10}, std::pair{10, 5}}) {
                    auto answer = client.Post("/api/app/draws/send", headers,
                                              draw_request(id, from, count, s).dump(), "application/json");
                    if (!answer || answer->status != 200) {
                        failures += count;
                        std::lock_guard lock(first_failure_mutex);
                        if (first_failure.empty())
                            first_failure = answer ? std::to_string(answer->status) + " " + answer->body
                                                   : std::string("no answer");
                        continue;
                    }
                    for (const auto& result : json::parse(answer->body)["results"])
                        if (!result.value("ok", false)) ++failures;
                }
            }
        });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    not_sent = failures;
    if (!first_failure.empty()) std::printf("  (first failure: %s)\n", first_failure.c_str());
    for (auto& server : servers) server->stop();
    for (auto& thread : serving) thread.join();
    return seconds;
}

void report(const char* where, int sendings, double seconds, int not_sent, double floor) {
    const double mails = sendings * participants;
    std::printf("%-8s service: %6.0f e-mails/s (%d e-mails in %.2f s, %d not sent)\n", where, mails / seconds,
                static_cast<int>(mails), seconds, not_sent);
    std::printf("%-8s floor:   %6.0f e-mails/s (the same count handed straight to it)\n", where,
                mails / floor);
    std::printf("%-8s ratio:   %6.2f of the floor\n\n", where, floor / seconds);
}

void report_beside(const char* where, int sendings, double seconds, int not_sent, double floor) {
    const double mails = sendings * participants;
    std::printf("%-40s %6.0f e-mails/s, %5.2f of the floor (%d e-mails in %.2f s, %d not sent)\n", where,
                mails / seconds, floor / seconds, static_cast<int>(mails), seconds, not_sent);
}

}  // namespace

int main(int argc, char** argv) {
    const int sendings = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    std::printf("%d sendings of %d participants (requests of 10 and 5), %d clients at once, %u cores\n\n",
                sendings, participants, clients, std::thread::hardware_concurrency());
    testing::temp_dir folder;
    service_settings settings;
    settings.database = folder.path() / "bench.sqlite";
    settings.mailbox = folder.path() / "mailbox";
    settings.workers = clients;

    {
        int not_sent = 0;
        const double seconds = service_seconds(settings, sendings, clients, not_sent);
        auto mailbox = make_mailbox_delivery(folder.path() / "floor-mailbox");
        const double floor = floor_seconds(*mailbox, sendings * participants, clients);
        report("mailbox", sendings, seconds, not_sent, floor);
    }

    testing::child_process sink({HOTTELUNE_TEST_PYTHON, HOTTELUNE_SMTP_SINK, "--discard"});
    const auto port_line = sink.line_starting("PORT ");
    if (!port_line) {
        std::printf("SMTP: the test SMTP server (python3-aiosmtpd) did not start\n");
        return 1;
    }
    smtp_settings smtp;
    smtp.url = "smtp://127.0.0.1:" + port_line->substr(5);
    smtp.connections = clients;
    settings.smtp_url = smtp.url;
    settings.database = folder.path() / "bench-smtp.sqlite";
    int not_sent = 0;
    const double seconds = service_seconds(settings, sendings, clients, not_sent);
    auto relay = make_smtp_delivery(smtp).value();
    const double floor = floor_seconds(*relay, sendings * participants, clients);
    report("SMTP", sendings, seconds, not_sent, floor);

    // The same relay, the same floor: the service on PostgreSQL, one instance and three.
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) {
        std::printf("PostgreSQL: %s\n", missing.c_str());
        return 0;
    }
    auto& postgres = testing::postgres_server::shared();
    settings.database_username = postgres.login().username;
    settings.database_password = postgres.login().password;
    settings.payload_key = std::string(32, 'k');
    std::printf("To the SMTP server (floor %.0f e-mails/s):\n", sendings * participants / floor);
    report_beside("SQLite, 1 instance", sendings, seconds, not_sent, floor);
    for (const auto& [instances, connections] : {std::pair{1, 1}, std::pair{1, default_database_connections},
                                                 std::pair{3, default_database_connections}}) {
        settings.database = postgres.fresh_database();
        settings.database_connections = connections;
        int lost = 0;
        const double took = service_seconds(settings, sendings, clients, lost, instances);
        // Where the time goes: the server's own count of the transactions it committed (each
        // statement outside a transaction is one) and rolled back (races lost, run again).
        const auto count = [&](const char* column) {
            const std::string text = postgres.query(
                settings.database.string(), std::string("SELECT ") + column +
                                                " FROM pg_stat_database WHERE datname = current_database()");
            return text.empty() ? 0.0 : std::stod(text);
        };
        const double mails = sendings * participants;
        const std::string where = "PostgreSQL, " + std::to_string(instances) + " instance" +
                                  (instances > 1 ? "s" : "") + ", " + std::to_string(connections) +
                                  " connection" + (connections > 1 ? "s" : "") +
                                  (instances > 1 ? " each" : "");
        report_beside(where.c_str(), sendings, took, lost, floor);
        std::printf("%-40s %6.2f commits and %.3f rollbacks per e-mail\n", "", count("xact_commit") / mails,
                    count("xact_rollback") / mails);
    }
    return 0;
}
