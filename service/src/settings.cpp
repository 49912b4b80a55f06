// SPDX-License-Identifier: MIT
#include "settings.hpp"

#include "clients.hpp"
#include "delivery.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>

namespace hottelune::service {
namespace {

template <typename Number>
bool read_number(const std::string& text, Number minimum, Number& out) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum) return false;
    out = value;
    return true;
}

// "127.0.0.1:8787", "[::1]:8787" or "0.0.0.0:0".
bool read_address(const std::string& text, std::string& address, int& port_out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    int port = 0;
    if (!read_number(text.substr(colon + 1), 0, port) || port > 65535) return false;
    address = host;
    port_out = port;
    return true;
}

bool read_listen(const std::string& text, service_settings& settings) {
    return read_address(text, settings.listen_address, settings.port);
}

std::filesystem::path default_mailbox() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    return base / "hottelune-mailbox";
}

}  // namespace

std::string usage() {
    return "Usage: hottelune-standin [options]\n"
           "The Hottelune service; by default a local stand-in listening on 127.0.0.1.\n\n"
           "  --port N              port to listen on (default 8787; 0 picks a free one)\n"
           "  --listen ADDR:PORT    address and port to listen on (default 127.0.0.1:8787)\n"
           "  --mailbox DIR         folder that receives the e-mails as .eml files\n"
           "  --public-url URL      base of the confirmation links (default http://127.0.0.1:PORT)\n"
           "  --database FILE|URL   the SQLite file that keeps the service's state across runs, or\n"
           "                        postgresql://HOST[:PORT]/NAME for a PostgreSQL database shared by\n"
           "                        several instances (default: none, everything is forgotten at exit)\n"
           "  --database-credentials FILE  the database's user name and password, one per line\n"
           "                        (default: HOTTELUNE_DATABASE_USERNAME and\n"
           "                        HOTTELUNE_DATABASE_PASSWORD, or the systemd credential \"database\")\n"
           "  --database-connections N  connections to a PostgreSQL database, at most (default 4)\n"
           "  --payload-key-file FILE  the key that seals the e-mails' texts in the database, 64\n"
           "                        hexadecimal digits (default: HOTTELUNE_PAYLOAD_KEY, or the systemd\n"
           "                        credential \"payload-key\"; without one, a SQLite file's key is made\n"
           "                        beside it; required with PostgreSQL, the same for every instance)\n"
           "  --retention-days N    days the e-mails of a draw are kept after its last one (default 30)\n"
           "  --lease SECONDS       how long an e-mail being sent stays claimed by its instance; a\n"
           "                        stopped instance's e-mails are taken over after it (default 60)\n"
           "  --admin-listen ADDR:PORT  serve /healthz and /metrics there only (default: on the\n"
           "                        main address when it is the loopback)\n"
           "  --smtp URL            send through this relay: smtp://HOST[:PORT] (STARTTLS required\n"
           "                        unless HOST is the loopback) or smtps://HOST[:PORT]; default: the "
           "mailbox\n"
           "  --smtp-credentials FILE  the relay's user name and password, one per line (default:\n"
           "                        HOTTELUNE_SMTP_USERNAME and HOTTELUNE_SMTP_PASSWORD, or the\n"
           "                        systemd credential \"smtp\")\n"
           "  --config FILE         read options from FILE, one \"name = value\" a line (names as\n"
           "                        here without \"--\"); the command line overrides it\n"
           "  --from ADDRESS        sender address of the e-mails\n"
           "  --allow-origin ORIGIN another page origin allowed to call the service (repeatable;\n"
           "                        hottelune://app is always allowed)\n"
           "  --max-body BYTES      largest request body (default 65536)\n"
           "  --header-timeout SECONDS  time to send a request's header (default 10)\n"
           "  --body-timeout SECONDS    time to send its body, and to take the answer (default 30)\n"
           "  --max-connections N   connections open at once; more are closed at once (default 256)\n"
           "  --max-client-connections N  connections open at once from one client address (an\n"
           "                        IPv6 /64); more are closed at once (default 32)\n"
           "  --proxy-header NAME   header in which a trusted proxy gives the client's address, such\n"
           "                        as X-Forwarded-For (default: none, the connection's address counts)\n"
           "  --trusted-proxy ADDR  address of a proxy whose header is believed (repeatable)\n"
           "  --workers N           requests handled at once (default 8)\n"
           "  --max-participants N  largest draw (default 15)\n"
           "  --batch-size N        most e-mails per sending request (default 10)\n"
           "  --daily-limit N       e-mails per organizer and day (default 100)\n"
           "  --resend-limit N      resends per draw and participant (default 3)\n"
           "  --rate-limit N        requests per address and window (default 30)\n"
           "  --rate-window SECONDS length of that window (default 60, at most a day)\n"
           "  --client-code-limit N code e-mails asked per client address or IPv6 /64 and window\n"
           "                        (default 10)\n"
           "  --client-code-window SECONDS  length of that window (default 3600, at most a day)\n"
           "  --hourly-code-limit N code e-mails per hour for the whole service (default 1000)\n"
           "  --code-ttl SECONDS    life of a verification code (default 900)\n"
           "  --code-attempts N     wrong codes before a code is withdrawn (default 5)\n"
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
           "  --test-control        enable the control endpoint under /__control (test builds only)\n"
#endif
        ;
}

namespace {

std::string trim_spaces(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a configuration file as the options they stand for.
core::result<std::vector<std::string>> read_config(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return core::fail("cannot read the configuration file " + file.string());
    std::vector<std::string> options;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = trim_spaces(line);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const std::string name = trim_spaces(line.substr(0, equals));
        if (name.empty() || name == "config" || name.rfind("-", 0) == 0)
            return core::fail(file.string() + ":" + std::to_string(number) + ": not an option: " + line);
        if (equals == std::string::npos) {
            options.push_back("--" + name);
        } else {
            options.push_back("--" + name + "=" + trim_spaces(line.substr(equals + 1)));
        }
    }
    return options;
}

}  // namespace

core::status load_smtp_credentials(service_settings& settings,
                                   const std::function<const char*(const char*)>& environment) {
    if (settings.smtp_url.empty()) return {};
    std::filesystem::path file = settings.smtp_credentials;
    if (file.empty()) {
        const char* username = environment("HOTTELUNE_SMTP_USERNAME");
        if (username && *username) {
            const char* password = environment("HOTTELUNE_SMTP_PASSWORD");
            settings.smtp_username = username;
            settings.smtp_password = password ? password : "";
            return {};
        }
        // systemd's LoadCredential= puts the file there, readable by the service alone.
        const char* directory = environment("CREDENTIALS_DIRECTORY");
        if (!directory || !*directory || !std::filesystem::exists(std::filesystem::path(directory) / "smtp"))
            return {};
        file = std::filesystem::path(directory) / "smtp";
    }
    const auto credentials = read_credentials(file);
    if (!credentials) return core::fail("cannot read the SMTP credentials file " + file.string());
    settings.smtp_username = credentials->first;
    settings.smtp_password = credentials->second;
    return {};
}

core::status load_database_credentials(service_settings& settings,
                                       const std::function<const char*(const char*)>& environment) {
    if (!is_postgres_url(settings.database.string())) return {};
    std::filesystem::path file = settings.database_credentials;
    if (file.empty()) {
        const char* username = environment("HOTTELUNE_DATABASE_USERNAME");
        if (username && *username) {
            const char* password = environment("HOTTELUNE_DATABASE_PASSWORD");
            settings.database_username = username;
            settings.database_password = password ? password : "";
            return {};
        }
        const char* directory = environment("CREDENTIALS_DIRECTORY");
        if (!directory || !*directory ||
            !std::filesystem::exists(std::filesystem::path(directory) / "database"))
            return {};
        file = std::filesystem::path(directory) / "database";
    }
    const auto credentials = read_credentials(file);
    if (!credentials) return core::fail("cannot read the database credentials file " + file.string());
    settings.database_username = credentials->first;
    settings.database_password = credentials->second;
    return {};
}

core::result<service_settings> parse_arguments(const std::vector<std::string>& given) {
    // The configuration file's options come first, so that the command line overrides them.
    std::vector<std::string> arguments;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string file;
        if (given[i] == "--config") {
            if (i + 1 >= given.size()) return core::fail("missing value for --config");
            file = given[++i];
        } else if (given[i].rfind("--config=", 0) == 0) {
            file = given[i].substr(9);
        } else {
            rest.push_back(given[i]);
            continue;
        }
        auto read = read_config(file);
        if (!read) return core::fail(read.error());
        const auto& options = read.value();
        arguments.insert(arguments.end(), options.begin(), options.end());
    }
    arguments.insert(arguments.end(), rest.begin(), rest.end());

    // Counting windows are held to a day, so that no count outlives what it limits by long.
    constexpr int day = 24 * 3600;
    service_settings settings;
    settings.mailbox = default_mailbox();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool has_value = false;
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
        if (name == "--test-control") {
            if (has_value) return core::fail("--test-control takes no value");
            settings.test_control = true;
            continue;
        }
#endif
        if (!has_value) {
            if (i + 1 >= arguments.size()) return core::fail("missing value for " + name);
            value = arguments[++i];
        }
        bool ok = true;
        std::int64_t seconds = 0;
        if (name == "--port")
            ok = read_number(value, 0, settings.port) && settings.port <= 65535;
        else if (name == "--listen")
            ok = read_listen(value, settings);
        else if (name == "--header-timeout") {
            ok = read_number<std::int64_t>(value, 1, seconds);
            settings.header_timeout_ms = seconds * 1000;
        } else if (name == "--body-timeout") {
            ok = read_number<std::int64_t>(value, 1, seconds);
            settings.body_timeout_ms = seconds * 1000;
        } else if (name == "--max-connections")
            ok = read_number<std::size_t>(value, 1, settings.max_connections);
        else if (name == "--max-client-connections")
            ok = read_number<std::size_t>(value, 1, settings.max_client_connections);
        else if (name == "--proxy-header") {
            ok = !value.empty() && value.find_first_of(" \t:") == std::string::npos;
            settings.proxy_header = value;
        } else if (name == "--trusted-proxy") {
            const std::string address = normal_address(value);
            ok = !address.empty();
            settings.trusted_proxies.insert(address);
        } else if (name == "--workers")
            ok = read_number(value, 1, settings.workers);
        else if (name == "--mailbox") {
            ok = !value.empty();
            settings.mailbox = value;
        } else if (name == "--public-url")
            settings.public_url = value;
        else if (name == "--database")
            settings.database = value;
        else if (name == "--database-credentials")
            settings.database_credentials = value;
        else if (name == "--payload-key-file")
            settings.payload_key_file = value;
        else if (name == "--database-connections")
            ok = read_number(value, 1, settings.database_connections) && settings.database_connections <= 64;
        else if (name == "--retention-days")
            ok = read_number(value, 1, settings.retention_days);
        else if (name == "--lease")
            ok = read_number(value, 2, settings.lease_seconds);
        else if (name == "--admin-listen")
            ok = read_address(value, settings.admin_address, settings.admin_port);
        else if (name == "--smtp") {
            ok = !value.empty();
            settings.smtp_url = value;
        } else if (name == "--smtp-credentials")
            settings.smtp_credentials = value;
        else if (name == "--from")
            settings.from_address = value;
        else if (name == "--allow-origin") {
            ok = !value.empty();
            settings.origins.insert(value);
        } else if (name == "--max-body")
            ok = read_number<std::size_t>(value, 1, settings.max_body_bytes);
        else if (name == "--max-participants")
            ok = read_number(value, 2, settings.max_participants);
        else if (name == "--batch-size")
            ok = read_number(value, 1, settings.batch_size);
        else if (name == "--daily-limit")
            ok = read_number(value, 0, settings.daily_limit);
        else if (name == "--resend-limit")
            ok = read_number(value, 0, settings.resend_limit);
        else if (name == "--rate-limit")
            ok = read_number(value, 1, settings.rate_limit);
        else if (name == "--rate-window")
            ok = read_number(value, 1, settings.rate_window_seconds) && settings.rate_window_seconds <= day;
        else if (name == "--client-code-limit")
            ok = read_number(value, 1, settings.client_code_limit);
        else if (name == "--client-code-window")
            ok = read_number(value, 1, settings.client_code_window_seconds) &&
                 settings.client_code_window_seconds <= day;
        else if (name == "--hourly-code-limit")
            ok = read_number(value, 1, settings.hourly_code_limit);
        else if (name == "--code-ttl")
            ok = read_number(value, 1, settings.code_ttl_seconds);
        else if (name == "--code-attempts")
            ok = read_number(value, 1, settings.code_attempts);
        else
            return core::fail("unknown option " + name);
        if (!ok) return core::fail("invalid value for " + name + ": " + value);
    }
    return settings;
}

}  // namespace hottelune::service
