// SPDX-License-Identifier: MIT
// The rules of the service, apart from HTTP: verification codes, organizer tokens, the sending
// of draw e-mails and the quotas that give the error vocabulary its meaning.
#pragma once

#include "delivery.hpp"
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace hottelune::service {

struct Settings {
    std::string listen_address = "127.0.0.1";  // loopback unless asked otherwise
    int port = 8787;
    std::filesystem::path mailbox;           // where the .eml files go, unless an SMTP relay is named
    std::filesystem::path database;          // the SQLite file of the service's state; empty: memory only
    std::string smtp_url;                    // smtp:// or smtps:// relay; empty: the mailbox
    std::filesystem::path smtp_credentials;  // file of the relay's user name and password
    std::string smtp_username;               // from that file or the environment, never the command line
    std::string smtp_password;
    std::string public_url;  // base of the confirmation links; empty: http://127.0.0.1:<port>
    std::string from_address = "tirage@hottelune.localhost";
    std::set<std::string> origins{"hottelune://app"};
    bool test_control = false;  // the control endpoint, in test builds only
    std::size_t max_body_bytes = 64 * 1024;
    std::int64_t header_timeout_ms = 10'000;  // to send a request's header
    std::int64_t body_timeout_ms = 30'000;    // to send its body, and to take the answer
    std::size_t max_connections = 256;
    std::size_t max_client_connections = 32;  // per client address (IPv6: per /64)
    // The header in which a trusted proxy names the client's address (X-Forwarded-For, say);
    // empty: none is read. Only honoured on connections from a trusted proxy.
    std::string proxy_header;
    std::set<std::string> trusted_proxies;  // addresses in normal_address form
    int workers = 8;                        // requests handled at once
    int max_participants = 15;              // per draw (GROUP_TOO_BIG above it)
    int batch_size = 10;                    // items per sending request
    int daily_limit = 100;                  // e-mails per organizer and UTC day (DAILY_LIMIT)
    int resend_limit = 3;                   // resends per draw and participant (RESEND_LIMIT)
    int rate_limit = 30;                    // requests per subject and window (RATE_LIMITED)
    int rate_window_seconds = 60;
    int client_code_limit = 10;  // code e-mails asked per client address or /64 and window (RATE_LIMITED)
    int client_code_window_seconds = 3600;
    int hourly_code_limit = 1000;  // code e-mails per hour from the whole service (SENDING_PAUSED)
    int code_ttl_seconds = 900;    // CODE_EXPIRED after it
    int code_attempts = 5;         // wrong codes before a code is withdrawn
};

/** An HTTP answer: a status and a JSON body. */
struct Answer {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

/** The failure body that the interface reads: statusMessage, then data when there is some. */
Answer failure(int status, const std::string& code, nlohmann::json data = nullptr);

/** Milliseconds since the epoch; replaced in tests. */
using Clock = std::function<std::int64_t()>;

/** What the stand-in tells the person running it (a code to type, a receipt). */
using Notice = std::function<void(const std::string& line)>;

class Service {
public:
    /**
     * Opens the database and the delivery that the settings name. Throws StoreError, or
     * std::runtime_error for an SMTP URL it cannot use.
     */
    Service(Settings settings, Clock clock, Notice notice);
    Service(Settings settings, Clock clock, Notice notice, std::unique_ptr<Store> store,
            std::unique_ptr<Delivery> delivery);

    /** client: who asks (see client_of), counted on its own; empty: not counted per client. */
    Answer request_code(const std::string& body, const std::string& client = {});
    Answer verify(const std::string& body);
    /** authorization: the whole Authorization header, or empty. */
    Answer send(const std::string& body, const std::string& authorization);

    /** The receipt behind a confirmation link: the giver's first name, or nothing when unknown. */
    std::optional<std::string> receipt_holder(const std::string& receipt);
    /** Records a confirmation; false for an unknown link. */
    bool confirm_receipt(const std::string& receipt);
    /** Every receipt with its draw, giver and whether it was confirmed (for the control endpoint). */
    nlohmann::json receipts();

    const Settings& settings() const { return m_settings; }
    /** The port actually bound, for the confirmation links when none is configured. */
    void set_port(int port);

private:
    bool admitted(const std::string& subject, std::int64_t now);
    bool admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms, int limit);
    std::string new_message_id(std::int64_t now);
    std::string public_url() const;
    /** Records the outcome of a sending started by this process and wakes who waits for it. */
    void settle(std::int64_t mail_id, bool delivered);

    Settings m_settings;
    Clock m_clock;
    Notice m_notice;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Delivery> m_delivery;
    std::mutex m_mutex;
    std::condition_variable m_settled;
    // E-mails this process is sending right now. A recorded e-mail not sent and not in here was
    // left by an earlier process that stopped in the middle: the next request for it completes it.
    std::set<std::int64_t> m_in_flight;
    std::atomic<std::uint64_t> m_sequence{0};
};

/** Random bytes as lower-case hexadecimal, from the system's cryptographic generator. */
std::string random_hex(std::size_t bytes);
/** A random code of six decimal digits, uniformly drawn. */
std::string random_code();
/** Lower-case hexadecimal SHA-256 of a text. */
std::string sha256_hex(const std::string& text);

}  // namespace hottelune::service
