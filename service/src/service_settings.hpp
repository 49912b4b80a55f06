// SPDX-License-Identifier: MIT
// What a service instance is told at its start (the options' values, settings.hpp), and the clock
// and the console that it is handed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace hottelune::service {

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

/** Milliseconds since the epoch; replaced in tests. */
using wall_clock = std::function<std::int64_t()>;

/** What the stand-in tells the person running it (a code to type, a receipt). */
using notice_sink = std::function<void(const std::string& line)>;

}  // namespace hottelune::service
