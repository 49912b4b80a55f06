// SPDX-License-Identifier: MIT
#include "settings.hpp"

#include "clients.hpp"
#include "contract.hpp"
#include "delivery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace hottelune::service {
namespace {

// Counting windows are held to a day, so that no count outlives what it limits by long.
constexpr std::int64_t day = 24 * 3600;

// Parses the whole text as one signed decimal: a leading space or plus sign, any trailing
// character ("12x"), an empty text or a value beyond std::int64_t all give false, while "-5" reads
// as -5 and is left to the option's minimum to refuse.
bool read_integer(const std::string& text, std::int64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "127.0.0.1:8787", "[::1]:8787" or "0.0.0.0:0".
bool read_address(const std::string& text, std::string& address, int& port_out) {
    // The last colon splits off the port, so "[::1]:8787" splits at index 5 into host "[::1]" and
    // port "8787"; a colon at index 0 would leave an empty host and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // Brackets are stripped only around a non-empty IPv6 host: "[]" (size 2) or "[::1" are
        // refused, "[::1]" becomes "::1".
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    std::int64_t port = 0;
    // The outputs are written only after every check passed, so a refused value leaves address and
    // port as they were; --listen and --port both write the port, and whichever comes later among
    // the arguments wins.
    if (!read_integer(text.substr(colon + 1), port) || port < 0 || port > 65535) return false;
    address = host;
    port_out = static_cast<int>(port);
    return true;
}

// The value into a member of the settings: a number into an integer member (when it fits), a
// text into a text or path member.
template <typename Member>
auto into(Member service_settings::*member) {
    // The returned callable is the option's apply; for an integral member, std::in_range refuses a
    // number the member's type cannot hold (-1 into a std::size_t member, say), and the value's
    // text goes to a string or path member as it stands.
    return [member](service_settings& settings, const option_value& value) {
        if constexpr (std::is_integral_v<Member>) {
            if (!std::in_range<Member>(value.number)) return false;
            settings.*member = static_cast<Member>(value.number);
        } else {
            settings.*member = value.text;
        }
        return true;
    };
}

// A number of seconds into a member in milliseconds.
auto milliseconds(std::int64_t service_settings::*member) {
    return [member](service_settings& settings, const option_value& value) {
        // Refuses a number whose product with 1000 would overflow; 30 seconds are stored as 30000
        // milliseconds.
        if (value.number > std::numeric_limits<std::int64_t>::max() / 1000) return false;
        settings.*member = value.number * 1000;
        return true;
    };
}

// One more text into a set.
auto added_to(std::set<std::string> service_settings::*member) {
    return [member](service_settings& settings, const option_value& value) {
        (settings.*member).insert(value.text);
        return true;
    };
}

// The table's order is the order of --help and of the Markdown table; each fallback is applied as
// a value by the settings' constructor, while otherwise is only words for the help.
std::vector<option_spec> make_options() {
    using enum option_type;
    // These two fallbacks come from the contract's constants, so the defaults follow the contract.
    const std::string batch_limit = std::to_string(contract::batch_size);
    const std::string largest_draw = std::to_string(contract::max_participants);
    return {
        {.name = "port",
         .type = number,
         .value = "N",
         .fallback = "8787",
         .maximum = 65535,
         .help = "port to listen on; 0 picks a free one",
         .apply = into(&service_settings::port)},
        {.name = "listen",
         .value = "ADDR:PORT",
         .fallback = "127.0.0.1:8787",
         .help = "address and port to listen on",
         .apply = [](service_settings& s,
                     const option_value& v) { return read_address(v.text, s.listen_address, s.port); }},
        {.name = "mailbox",
         .value = "DIR",
         .minimum = 1,
         .otherwise = "hottelune-mailbox in the temporary folder",
         .help = "folder that receives the e-mails as .eml files when no relay is named",
         .apply = into(&service_settings::mailbox)},
        {.name = "public-url",
         .value = "URL",
         .otherwise = "http://127.0.0.1:PORT",
         .help = "base of the confirmation links",
         .apply = into(&service_settings::public_url)},
        {.name = "database",
         .value = "FILE|URL",
         .otherwise = "none, everything is forgotten at exit",
         .help = "the SQLite file that keeps the service's state across runs, or "
                 "postgresql://HOST[:PORT]/NAME for a PostgreSQL database shared by several instances",
         .apply = into(&service_settings::database)},
        {.name = "database-credentials",
         .value = "FILE",
         .help = "the database's user name and password, one per line",
         .credential = "database",
         .apply = into(&service_settings::database_credentials)},
        {.name = "payload-key-file",
         .value = "FILE",
         .otherwise = "HOTTELUNE_PAYLOAD_KEY, or the systemd credential payload-key; without one, a SQLite "
                      "file's key is made beside it, and PostgreSQL refuses to start",
         .help = "the key that seals the e-mails' texts in the database, 64 hexadecimal digits, the same for "
                 "every instance",
         .apply = into(&service_settings::payload_key_file)},
        {.name = "database-connections",
         .type = number,
         .value = "N",
         .fallback = std::to_string(default_database_connections),
         .minimum = 1,
         .maximum = 64,
         .help = "connections to a PostgreSQL database, at most",
         .apply = into(&service_settings::database_connections)},
        {.name = "retention-days",
         .type = number,
         .value = "N",
         .fallback = "30",
         .minimum = 1,
         .help = "days the e-mails of a draw are kept after its last one",
         .apply = into(&service_settings::retention_days)},
        {.name = "lease",
         .type = number,
         .value = "SECONDS",
         .fallback = "60",
         .minimum = 2,
         .help = "how long an e-mail being sent stays claimed by its instance; a stopped instance's "
                 "e-mails are taken over after it",
         .apply = into(&service_settings::lease_seconds)},
        {.name = "admin-listen",
         .value = "ADDR:PORT",
         .otherwise = "on the main address when it is the loopback",
         .help = "serve /healthz and /metrics there only",
         .apply = [](service_settings& s,
                     const option_value& v) { return read_address(v.text, s.admin_address, s.admin_port); }},
        {.name = "smtp",
         .value = "URL",
         .minimum = 1,
         .otherwise = "none, the e-mails go to the mailbox",
         .help = "send through this relay: smtp://HOST[:PORT] (STARTTLS required unless HOST is the "
                 "loopback) or smtps://HOST[:PORT]",
         .apply = into(&service_settings::smtp_url)},
        {.name = "smtp-credentials",
         .value = "FILE",
         .help = "the relay's user name and password, one per line",
         .credential = "smtp",
         .apply = into(&service_settings::smtp_credentials)},
        {.name = "config",
         .value = "FILE",
         .help = "read options from FILE, one \"name = value\" a line (names as here without \"--\"); "
                 "the command line overrides it",
         .in_file = false},
        {.name = "from",
         .value = "ADDRESS",
         .fallback = "tirage@hottelune.localhost",
         .help = "sender address of the e-mails",
         .apply = into(&service_settings::from_address)},
        {.name = "allow-origin",
         .value = "ORIGIN",
         .minimum = 1,
         .help = "another page origin allowed to call the service, besides hottelune://app",
         .repeatable = true,
         .apply = added_to(&service_settings::origins)},
        {.name = "max-body",
         .type = number,
         .value = "BYTES",
         .fallback = "65536",
         .minimum = 1,
         .help = "largest request body",
         .apply = into(&service_settings::max_body_bytes)},
        {.name = "header-timeout",
         .type = number,
         .value = "SECONDS",
         .fallback = "10",
         .minimum = 1,
         .help = "time to send a request's header",
         .apply = milliseconds(&service_settings::header_timeout_ms)},
        {.name = "body-timeout",
         .type = number,
         .value = "SECONDS",
         .fallback = "30",
         .minimum = 1,
         .help = "time to send its body, and to take the answer",
         .apply = milliseconds(&service_settings::body_timeout_ms)},
        {.name = "max-connections",
         .type = number,
         .value = "N",
         .fallback = "256",
         .minimum = 1,
         .help = "connections open at once; more are closed at once",
         .apply = into(&service_settings::max_connections)},
        {.name = "max-client-connections",
         .type = number,
         .value = "N",
         .fallback = "32",
         .minimum = 1,
         .help = "connections open at once from one client address (an IPv6 /64); more are closed at once",
         .apply = into(&service_settings::max_client_connections)},
        {.name = "proxy-header",
         .value = "NAME",
         .minimum = 1,
         .otherwise = "none, the connection's address counts",
         .help = "header in which a trusted proxy gives the client's address, such as X-Forwarded-For",
         .apply =
             [](service_settings& s, const option_value& v) {
                 // The header is stored first, but a name with a space, tab or colon makes apply
                 // false and parse_arguments then fails with "invalid value".
                 s.proxy_header = v.text;
                 return v.text.find_first_of(" \t:") == std::string::npos;
             }},
        {.name = "trusted-proxy",
         .value = "ADDR",
         .help = "address of a proxy whose header is believed",
         .repeatable = true,
         .apply =
             [](service_settings& s, const option_value& v) {
                 // An address that normal_address gives back empty makes the option fail, which
                 // ends parse_arguments with an error.
                 const std::string address = normal_address(v.text);
                 s.trusted_proxies.insert(address);
                 return !address.empty();
             }},
        {.name = "workers",
         .type = number,
         .value = "N",
         .fallback = "8",
         .minimum = 1,
         .help = "requests handled at once",
         .apply = into(&service_settings::workers)},
        // The application's largest group, by default; a service may take fewer.
        {.name = "max-participants",
         .type = number,
         .value = "N",
         .fallback = largest_draw,
         .minimum = 2,
         .help = "largest draw",
         .apply = into(&service_settings::max_participants)},
        // The contract holds every sending request to its batch: a larger one would be refused.
        {.name = "batch-size",
         .type = number,
         .value = "N",
         .fallback = batch_limit,
         .minimum = 1,
         .maximum = static_cast<std::int64_t>(contract::batch_size),
         .help = "most e-mails per sending request",
         .apply = into(&service_settings::batch_size)},
        {.name = "daily-limit",
         .type = number,
         .value = "N",
         .fallback = "100",
         .help = "e-mails per mailbox and day",
         .apply = into(&service_settings::daily_limit)},
        {.name = "resend-limit",
         .type = number,
         .value = "N",
         .fallback = "3",
         .help = "resends per draw and participant",
         .apply = into(&service_settings::resend_limit)},
        {.name = "rate-limit",
         .type = number,
         .value = "N",
         .fallback = "30",
         .minimum = 1,
         .help = "requests per address and window",
         .apply = into(&service_settings::rate_limit)},
        {.name = "rate-window",
         .type = number,
         .value = "SECONDS",
         .fallback = "60",
         .minimum = 1,
         .maximum = day,
         .help = "length of that window",
         .apply = into(&service_settings::rate_window_seconds)},
        {.name = "client-code-limit",
         .type = number,
         .value = "N",
         .fallback = "10",
         .minimum = 1,
         .help = "code e-mails asked per client address or IPv6 /64 and window",
         .apply = into(&service_settings::client_code_limit)},
        {.name = "client-code-window",
         .type = number,
         .value = "SECONDS",
         .fallback = "3600",
         .minimum = 1,
         .maximum = day,
         .help = "length of that window",
         .apply = into(&service_settings::client_code_window_seconds)},
        {.name = "hourly-code-limit",
         .type = number,
         .value = "N",
         .fallback = "1000",
         .minimum = 1,
         .help = "code e-mails per hour for the whole service",
         .apply = into(&service_settings::hourly_code_limit)},
        {.name = "code-ttl",
         .type = number,
         .value = "SECONDS",
         .fallback = "900",
         .minimum = 1,
         .help = "life of a verification code",
         .apply = into(&service_settings::code_ttl_seconds)},
        {.name = "code-attempts",
         .type = number,
         .value = "N",
         .fallback = "5",
         .minimum = 1,
         .help = "wrong codes before a code is withdrawn",
         .apply = into(&service_settings::code_attempts)},
    };
}

// Searches the service's table first, then the executable's options, so an extra option with a
// service option's name is never found; the pointer stays valid as long as the table it points
// into.
const option_spec* find_option(std::string_view name, std::span<const option_spec> more) {
    for (const auto& options : {std::span<const option_spec>(service_options()), more}) {
        const auto found = std::ranges::find(options, name, &option_spec::name);
        if (found != options.end()) return &*found;
    }
    return nullptr;
}

// Checks a value against its option's type and limits, then stores it.
bool apply(const option_spec& option, service_settings& settings, const std::string& text) {
    // The same fields bound both kinds: for a number, its value (--rate-window must lie in 1 to
    // 86400); for a text, its length (--mailbox's minimum 1 refuses an empty folder). A flag's
    // value is passed on unchecked.
    option_value value{text};
    if (option.type == option_type::number) {
        if (!read_integer(text, value.number)) return false;
        if (value.number < option.minimum || value.number > option.maximum) return false;
    } else if (option.type == option_type::text) {
        const auto length = static_cast<std::int64_t>(text.size());
        if (length < option.minimum || length > option.maximum) return false;
    }
    return option.apply(settings, value);
}

// ASCII letters only; "smtp" becomes "SMTP" for the environment variables' names.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A maximum equal to this is described as no upper bound in the help and the Markdown table.
constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

// What bounds a value, in words; empty when nothing does.
std::string limits_of(const option_spec& option) {
    // --rate-window, bounded by 1 and the day of 86400 seconds, reads "1 to 86400"; a minimum of 1
    // with no upper bound reads "at least 1", and a minimum of 0 "0 or more".
    if (option.type == option_type::number) {
        if (option.maximum != unbounded)
            return std::to_string(option.minimum) + " to " + std::to_string(option.maximum);
        return option.minimum == 0 ? "0 or more" : "at least " + std::to_string(option.minimum);
    }
    if (option.type == option_type::text && option.minimum > 0) return "not empty";
    return {};
}

// Where a credentials option's user name and password come from when it is not given.
std::string credential_fallback(const option_spec& option, bool markdown) {
    // For the credential "smtp" this gives HOTTELUNE_SMTP_USERNAME and HOTTELUNE_SMTP_PASSWORD, or
    // the systemd credential "smtp", each in backticks when markdown is true.
    const auto code = [markdown](const std::string& text) { return markdown ? "`" + text + "`" : text; };
    const std::string variables = "HOTTELUNE_" + upper(option.credential);
    return code(variables + "_USERNAME") + " and " + code(variables + "_PASSWORD") +
           ", or the systemd credential " +
           (markdown ? code(option.credential) : "\"" + option.credential + "\"");
}

// What an option's value is when it is not given, in words; empty when nothing is said.
std::string fallback_of(const option_spec& option, bool markdown) {
    // A credential option is described by its credential sources even when it has a fallback;
    // otherwise the fallback, then the otherwise words.
    if (!option.credential.empty()) return credential_fallback(option, markdown);
    if (!option.fallback.empty()) return markdown ? "`" + option.fallback + "`" : option.fallback;
    return option.otherwise;
}

// Stands for a space at which the help is not wrapped.
constexpr char unbreakable_space = '\x1f';

// The help's sentence of an option, with its default, its bounds and its repetition.
std::string described(const option_spec& option) {
    // A default value and a number's bounds are not wrapped in the middle.
    const auto unbroken = [](std::string text) {
        // The separator character makes help_entry's word split treat "default 60" as one word, so
        // it never breaks across lines; help_entry turns it back into spaces.
        std::ranges::replace(text, ' ', unbreakable_space);
        return text;
    };
    std::vector<std::string> notes;
    // --rate-window's sentence becomes "length of that window (default 60; 1 to 86400)".
    if (!option.fallback.empty()) notes.push_back(unbroken("default " + option.fallback));
    // Only options with no fallback get the otherwise or credential words, as "default: ...", and
    // those may be wrapped anywhere.
    if (const std::string fallback = fallback_of(option, false); option.fallback.empty() && !fallback.empty())
        notes.push_back("default: " + fallback);
    // A text's bounds go without saying in the help.
    if (option.type == option_type::number) notes.push_back(unbroken(limits_of(option)));
    if (option.repeatable) notes.push_back("repeatable");
    std::string text = option.help;
    // The first note opens the parenthesis and the next ones follow after "; ", so the closing
    // parenthesis is added only when there was a note.
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i];
    return notes.empty() ? text : text + ")";
}

// One option of --help: its name and value, then its sentence wrapped under a column.
std::string help_entry(const option_spec& option) {
    // Each sentence starts at the 24th character, and lines are wrapped at 100 characters.
    constexpr std::size_t column = 24;
    constexpr std::size_t width = 100;
    std::string line = "  --" + option.name + (option.value.empty() ? "" : " " + option.value);
    // A name too long for the column is followed by two spaces instead: "
    // --max-client-connections N" is 28 characters, so its sentence starts at character 30 on that
    // first line.
    line += line.size() + 2 <= column ? std::string(column - line.size(), ' ') : "  ";
    std::string out;
    bool started = false;  // a word is on this line
    std::istringstream words(described(option));
    for (std::string word; words >> word;) {
        // A line is broken only when it already holds a word, so a word longer than the width
        // stands alone on its line, uncut; each continuation line is indented to the column.
        if (started && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(column, ' ');
            started = false;
        }
        // Swapping the separator back changes no length, so the width measured above stays right.
        std::ranges::replace(word, unbreakable_space, ' ');
        line += (started ? " " : "") + word;
        started = true;
    }
    return out + line + "\n";
}

// Used by parse_arguments only; a temporary folder that cannot be found falls back to /tmp.
std::filesystem::path default_mailbox() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    return base / "hottelune-mailbox";
}

// Removes spaces, tabs and carriage returns at both ends, so a file with CRLF line ends reads as
// one without; an all-blank line gives an empty text.
std::string trim_spaces(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a configuration file as the options they stand for.
core::result<std::vector<std::string>> read_config(const std::filesystem::path& file,
                                                   std::span<const option_spec> more) {
    // Each line turns into one argument: "port = 9000" becomes "--port=9000", and a line with no
    // '=' becomes a bare "--name" for a flag; blank lines and lines starting with '#' are skipped.
    std::ifstream in(file);
    if (!in) return core::fail("cannot read the configuration file " + file.string());
    std::vector<std::string> options;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = trim_spaces(line);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        const std::string name = trim_spaces(line.substr(0, equals));
        const option_spec* option = find_option(name, more);
        // Refuses an empty name, a name written with its dashes ("--port = 1") and --config
        // itself; an unknown name passes here and is refused by parse_arguments as an unknown
        // option.
        if (name.empty() || name.rfind("-", 0) == 0 || (option && !option->in_file))
            return core::fail(file.string() + ":" + std::to_string(number) + ": not an option: " + line);
        if (equals == std::string::npos) {
            options.push_back("--" + name);
        } else {
            options.push_back("--" + name + "=" + trim_spaces(line.substr(equals + 1)));
        }
    }
    return options;
}

// The user name and password for a credentials option: from the file it names, else from the
// environment, else from the systemd credential of its name.
core::status load_credentials(const option_spec& option, const std::filesystem::path& given,
                              std::string& username, std::string& password,
                              const std::function<const char*(const char*)>& environment) {
    // Sources in order: the file given by the option, then the two environment variables, then the
    // systemd credentials folder; environment stands in for the process environment so tests can
    // supply their own.
    std::filesystem::path file = given;
    if (file.empty()) {
        const std::string variables = "HOTTELUNE_" + upper(option.credential);
        const char* name = environment((variables + "_USERNAME").c_str());
        // A non-empty user name is enough: a missing password variable leaves the password empty.
        if (name && *name) {
            const char* secret = environment((variables + "_PASSWORD").c_str());
            username = name;
            password = secret ? secret : "";
            return {};
        }
        // systemd's LoadCredential= puts the file there, readable by the service alone.
        const char* directory = environment("CREDENTIALS_DIRECTORY");
        // No source at all is not an error: username and password are left as they were.
        if (!directory || !*directory ||
            !std::filesystem::exists(std::filesystem::path(directory) / option.credential))
            return {};
        file = std::filesystem::path(directory) / option.credential;
    }
    // A file that cannot be read fails with its path in the message, and nothing of its contents.
    const auto credentials = read_credentials(file);
    if (!credentials)
        return core::fail("cannot read the " + option.credential + " credentials file " + file.string());
    username = credentials->first;
    password = credentials->second;
    return {};
}

}  // namespace

// Built once on first use; the pointers that find_option hands out into it stay valid for the rest
// of the program.
const std::vector<option_spec>& service_options() {
    static const std::vector<option_spec> options = make_options();
    return options;
}

// Each fallback goes through the same apply as a user's value, so a table default outside its own
// limits is caught at the first construction; options without a fallback keep the members' initial
// values.
service_settings::service_settings() {
    for (const auto& option : service_options()) {
        if (option.fallback.empty()) continue;
        // A default outside its own limits is a fault of the table, not of anyone's input.
        if (!apply(option, *this, option.fallback))
            throw std::logic_error("the default of --" + option.name + " is not one of its values");
    }
}

// The service's options first, then those the executable adds, each as help_entry lays it out.
std::string usage(std::span<const option_spec> more) {
    std::string text =
        "Usage: hottelune-service [options]\n"
        "The Hottelune service; by default a local stand-in listening on 127.0.0.1.\n\n";
    for (const auto& option : service_options()) text += help_entry(option);
    for (const auto& option : more) text += help_entry(option);
    return text;
}

std::string options_markdown() {
    // Escapes every '|' with a backslash so it does not end the cell; the search resumes two past
    // the insertion point, beyond the backslash and the pipe it escapes, so "FILE|URL" becomes
    // "FILE\|URL".
    const auto cell = [](std::string text) {
        for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
            text.insert(at, "\\");
        return text;
    };
    std::string out = "| Option | Default | Limits | What it sets |\n|---|---|---|---|\n";
    for (const auto& option : service_options()) {
        std::string limits = limits_of(option);
        if (option.repeatable) limits += limits.empty() ? "repeatable" : "; repeatable";
        out += "| " + cell("`--" + option.name + (option.value.empty() ? "" : " " + option.value) + "`") +
               " | " + cell(fallback_of(option, true)) + " | " + limits + " | " + cell(option.help) + " |\n";
    }
    return out;
}

core::status load_smtp_credentials(service_settings& settings,
                                   const std::function<const char*(const char*)>& environment) {
    // Credentials are read only when a relay is named; the mailbox needs none.
    if (settings.smtp_url.empty()) return {};
    return load_credentials(*find_option("smtp-credentials", {}), settings.smtp_credentials,
                            settings.smtp_username, settings.smtp_password, environment);
}

core::status load_database_credentials(service_settings& settings,
                                       const std::function<const char*(const char*)>& environment) {
    // Only a PostgreSQL URL needs credentials: a SQLite file or memory-only state takes the early
    // return.
    if (!is_postgres_url(settings.database.string())) return {};
    return load_credentials(*find_option("database-credentials", {}), settings.database_credentials,
                            settings.database_username, settings.database_password, environment);
}

// Two passes: the first expands every --config file, wherever it stands, ahead of the other
// arguments; the second applies them in order, each value overwriting the last. A file saying
// "port = 9000" with "--port 8000" on the command line gives "--port=9000", "--port", "8000", so
// the port is 8000.
core::result<service_settings> parse_arguments(const std::vector<std::string>& given,
                                               std::span<const option_spec> more) {
    // The configuration file's options come first, so that the command line overrides them.
    std::vector<std::string> arguments;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string file;
        if (given[i] == "--config") {
            if (i + 1 >= given.size()) return core::fail("missing value for --config");
            file = given[++i];
        } else if (given[i].rfind("--config=", 0) == 0) {
            // Nine characters are dropped: the length of "--config=".
            file = given[i].substr(9);
        } else {
            rest.push_back(given[i]);
            continue;
        }
        auto read = read_config(file, more);
        if (!read) return core::fail(read.error());
        const auto& options = read.value();
        arguments.insert(arguments.end(), options.begin(), options.end());
    }
    arguments.insert(arguments.end(), rest.begin(), rest.end());

    service_settings settings;
    // The mailbox has no fallback in the table, so its default is set here, before any --mailbox
    // can replace it.
    settings.mailbox = default_mailbox();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool has_value = false;
        // Splits at the first '=', so a value may itself hold '='; only arguments starting with
        // "--" are split, and a bare word finds no option and is refused.
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        const option_spec* option = name.rfind("--", 0) == 0 ? find_option(name.substr(2), more) : nullptr;
        // --config itself was read above; one written in a file was refused there.
        if (!option || !option->apply) return core::fail("unknown option " + name);
        // A flag refuses "=value"; any other option without one takes the next argument whatever
        // it is, so "--from --port" sets the sender to "--port".
        if (option->type == option_type::flag) {
            if (has_value) return core::fail(name + " takes no value");
        } else if (!has_value) {
            if (i + 1 >= arguments.size()) return core::fail("missing value for " + name);
            value = arguments[++i];
        }
        // A value that fails its bounds or its option's own check stops the whole parse, naming
        // the option and the value.
        if (!apply(*option, settings, value)) return core::fail("invalid value for " + name + ": " + value);
    }
    return settings;
}

}  // namespace hottelune::service
