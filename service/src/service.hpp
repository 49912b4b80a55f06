// SPDX-License-Identifier: MIT
// The rules of the service, apart from HTTP: verification codes, organizer tokens, the sending
// of draw e-mails and the quotas that give the error vocabulary its meaning.
#pragma once

#include "core/sha256_hex.hpp"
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
#include <thread>
#include <utility>
#include <vector>

namespace hottelune::service {

class page_service;

struct service_settings {
    // The options' defaults, from their table (settings.hpp).
    service_settings();

    std::string listen_address;  // loopback unless asked otherwise
    int port{};
    std::filesystem::path mailbox;  // where the .eml files go, unless an SMTP relay is named
    // The service's state: a SQLite file, or a postgresql:// URL shared by several instances;
    // empty: memory only.
    std::filesystem::path database;
    std::filesystem::path database_credentials;  // file of the database's user name and password
    std::string database_username;               // from that file or the environment, never the URL
    std::string database_password;
    std::filesystem::path payload_key_file;  // file of the key that seals the e-mails' texts in the database
    std::string payload_key;     // its bytes, from that file, the environment or systemd; never logged
    int database_connections{};  // PostgreSQL: a pool of this many, at most
    int retention_days{};        // e-mail rows kept after their draw's last e-mail
    int lease_seconds{};         // an e-mail claimed by an instance that stopped is taken over after it
    std::string admin_address;   // where /healthz and /metrics are served apart; empty: not apart
    int admin_port = 0;
    std::string smtp_url;                    // smtp:// or smtps:// relay; empty: the mailbox
    std::filesystem::path smtp_credentials;  // file of the relay's user name and password
    std::string smtp_username;               // from that file or the environment, never the command line
    std::string smtp_password;
    std::string public_url;  // base of the confirmation links; empty: http://127.0.0.1:<port>
    std::string from_address;
    std::set<std::string> origins{"hottelune://app"};
    std::size_t max_body_bytes{};
    std::int64_t header_timeout_ms{};  // to send a request's header
    std::int64_t body_timeout_ms{};    // to send its body, and to take the answer
    std::size_t max_connections{};
    std::size_t max_client_connections{};  // per client address (IPv6: per /64)
    // The header in which a trusted proxy names the client's address (X-Forwarded-For, say);
    // empty: none is read. Only honoured on connections from a trusted proxy.
    std::string proxy_header;
    std::set<std::string> trusted_proxies;  // addresses in normal_address form
    int workers{};                          // requests handled at once
    int max_participants{};                 // per draw (GROUP_TOO_BIG above it)
    int batch_size{};                       // items per sending request
    int daily_limit{};                      // e-mails per mailbox and UTC day (DAILY_LIMIT)
    int resend_limit{};                     // resends per draw and participant (RESEND_LIMIT)
    int rate_limit{};                       // requests per subject and window (RATE_LIMITED)
    int rate_window_seconds{};
    int client_code_limit{};  // code e-mails asked per client address or /64 and window (RATE_LIMITED)
    int client_code_window_seconds{};
    int hourly_code_limit{};  // code e-mails per hour from the whole service (SENDING_PAUSED)
    int code_ttl_seconds{};   // CODE_EXPIRED after it
    int code_attempts{};      // wrong codes before a code is withdrawn
};

/** An HTTP answer: a status and a JSON body. */
struct json_answer {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

/** The failure body that the interface reads: statusMessage, then data when there is some. */
json_answer failure(int status, const std::string& code, nlohmann::json data = nullptr);

/** Milliseconds since the epoch; replaced in tests. */
using wall_clock = std::function<std::int64_t()>;

/** What the stand-in tells the person running it (a code to type, a receipt). */
using notice_sink = std::function<void(const std::string& line)>;

/** What an instance counted since it started, for the metrics. */
struct mail_counts {
    std::uint64_t recorded = 0;   // draw e-mails recorded
    std::uint64_t sent = 0;       // handed to the relay
    std::uint64_t failed = 0;     // refused by the relay or not reached
    std::uint64_t retried = 0;    // e-mails recorded earlier and sent again under their Message-ID
    std::uint64_t takeovers = 0;  // e-mails of a stopped instance taken over when its claim ran out
};

/** The answer of the health check. */
struct health_report {
    bool database = false;  // reachable
    bool schema = false;    // migrations done
    bool relay = false;     // a relay or a mailbox is configured
    std::string detail;
};

class draw_service {
public:
    /**
     * Opens the database and the delivery that the settings name. Throws store_error, or
     * std::runtime_error for an SMTP URL it cannot use.
     */
    draw_service(service_settings settings, wall_clock clock, notice_sink notice);
    draw_service(service_settings settings, wall_clock clock, notice_sink notice,
                 std::unique_ptr<data_store> store, std::unique_ptr<mail_delivery> delivery);
    /** Makes a last attempt at recording the e-mails handed over but not yet recorded as sent. */
    ~draw_service();
    draw_service(const draw_service&) = delete;
    draw_service& operator=(const draw_service&) = delete;

    /** client: who asks (see client_of), counted on its own; empty: not counted per client. */
    json_answer request_code(const std::string& body, const std::string& client = {});
    json_answer verify(const std::string& body);
    /** authorization: the whole Authorization header, or empty. */
    json_answer send(const std::string& body, const std::string& authorization);
    /** The draw's receipts, for the organizer who sent it (receipts.cpp). */
    json_answer draw_receipts(const std::string& body, const std::string& authorization);

    /** The receipt behind a confirmation link: the giver's first name, or nothing when unknown. */
    std::optional<std::string> receipt_holder(const std::string& receipt);
    /** Records a confirmation; false for an unknown link. */
    bool confirm_receipt(const std::string& receipt);
    /** Every receipt with its draw, giver and whether it was confirmed (for the control endpoint). */
    nlohmann::json receipts();

    /**
     * Sends the e-mails of instances that stopped in the middle, once their claims ran out, and
     * those whose wait after a failed attempt is over; gives how many were taken. Called now and
     * then by every instance. Once stopping answers true, the e-mails not yet tried are given back.
     */
    std::size_t resume_abandoned(const std::function<bool()>& stopping = {});
    /**
     * When this instance holds the maintenance lease, deletes the rows of no more use: e-mails
     * retention_days after their draw's last one, codes a day after expiry, rate counts a day
     * old, organizers not seen for a year. Gives what was removed, or nothing without the lease.
     */
    std::optional<removed_rows> maintain();
    health_report health();
    mail_counts counts() const;
    queue_state queue();

    const service_settings& settings() const { return m_settings; }
    /** The participants' pages (pages.cpp). */
    page_service& pages() { return *m_pages; }
    /** The port actually bound, for the confirmation links when none is configured. */
    void set_port(int port);

private:
    /**
     * The organizer whose token the request's "Bearer" authorization carries, or nothing; a use
     * of the token, noted as the organizer seen at most once a day.
     */
    std::optional<organizer_row> token_organizer(const std::string& authorization, std::int64_t now);
    bool admitted(const std::string& subject, std::int64_t now);
    bool admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms, int limit);
    std::string new_message_id(std::int64_t now);
    std::string public_url() const;
    /**
     * Hands a claimed e-mail to the delivery and records the outcome: sent, or, when it fails,
     * forgotten if this request had just recorded it (fresh), else released for a later attempt.
     */
    bool deliver_claimed(const mail_row& row, const std::string& message, bool fresh);
    /**
     * Records as sent, from now on, an e-mail that the relay took while the database was away:
     * retried until the database answers, so that nobody sends it again.
     */
    void keep_marking(std::int64_t id, std::int64_t sent_ms);
    /** True when the e-mail was handed over and waits to be recorded; also tries to record it now. */
    bool awaiting_mark(std::int64_t id);
    void forget_unmarked(const std::vector<std::int64_t>& ids);
    /** The loop of the thread that records them. */
    void mark_pending();
    /** Waits for an e-mail claimed by another request or instance; sends it if the claim runs out. */
    bool await_mail(const std::string& organizer, const std::string& draw_id, const std::string& participant,
                    std::int64_t mail_id, const std::function<std::string(const mail_row&)>& compose);
    std::int64_t lease_ms() const { return static_cast<std::int64_t>(m_settings.lease_seconds) * 1000; }

    service_settings m_settings;
    wall_clock m_clock;
    notice_sink m_notice;
    std::unique_ptr<data_store> m_store;
    std::unique_ptr<mail_delivery> m_delivery;
    std::mutex m_mutex;
    // Names this process in the claims it puts on e-mails it sends.
    std::string m_instance;
    std::atomic<std::uint64_t> m_sequence{0};
    std::atomic<std::uint64_t> m_recorded{0}, m_sent{0}, m_failed{0}, m_retried{0}, m_takeovers{0};
    // E-mails handed over whose record as sent failed: their ids and when the relay took them.
    std::mutex m_unmarked_mutex;
    std::condition_variable m_unmarked_wake;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_unmarked;
    bool m_stopping = false;
    std::thread m_marker;  // started when first needed
    friend class page_service;
    std::unique_ptr<page_service> m_pages;
};

/** Random bytes as lower-case hexadecimal, from the system's cryptographic generator. */
std::string random_hex(std::size_t bytes);
/** A random code of six decimal digits, uniformly drawn. */
std::string random_code();
/** Lower-case hexadecimal SHA-256 of a text: the host's, shared. */
using core::sha256_hex;

}  // namespace hottelune::service
