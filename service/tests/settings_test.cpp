// SPDX-License-Identifier: MIT
#include "settings.hpp"
#include "test_control.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>

namespace hottelune::service {
namespace {

// Both spellings of a value are taken, "--name value" and "--name=value", and each option given
// here lands in its own field of the parsed settings.
TEST(Settings, ReadsEveryLimitFromTheCommandLine) {
    const auto parsed = parse_arguments({"--port",
                                         "0",
                                         "--mailbox=/tmp/box",
                                         "--daily-limit",
                                         "50",
                                         "--resend-limit=1",
                                         "--rate-limit",
                                         "4",
                                         "--rate-window",
                                         "10",
                                         "--code-ttl",
                                         "30",
                                         "--code-attempts",
                                         "2",
                                         "--max-body",
                                         "1024",
                                         "--max-participants",
                                         "20",
                                         "--batch-size",
                                         "5",
                                         "--allow-origin",
                                         "http://localhost:3000",
                                         "--database",
                                         "/tmp/state.sqlite",
                                         "--max-client-connections=4",
                                         "--client-code-limit=3",
                                         "--client-code-window=600",
                                         "--hourly-code-limit=50",
                                         "--proxy-header=X-Real-IP",
                                         "--trusted-proxy=::FFFF:10.0.0.1",
                                         "--trusted-proxy=2001:DB8::1",
                                         "--database-connections=8"});
    ASSERT_TRUE(parsed.ok());
    const auto& s = parsed.value();
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.mailbox, "/tmp/box");
    EXPECT_EQ(s.daily_limit, 50);
    EXPECT_EQ(s.resend_limit, 1);
    EXPECT_EQ(s.rate_limit, 4);
    EXPECT_EQ(s.rate_window_seconds, 10);
    EXPECT_EQ(s.code_ttl_seconds, 30);
    EXPECT_EQ(s.code_attempts, 2);
    EXPECT_EQ(s.max_body_bytes, 1024u);
    EXPECT_EQ(s.max_participants, 20);
    EXPECT_EQ(s.batch_size, 5);
    EXPECT_EQ(s.database, "/tmp/state.sqlite");
    EXPECT_EQ(s.origins, (std::set<std::string>{"hottelune://app", "http://localhost:3000"}));
    EXPECT_EQ(s.max_client_connections, 4u);
    EXPECT_EQ(s.client_code_limit, 3);
    EXPECT_EQ(s.client_code_window_seconds, 600);
    EXPECT_EQ(s.hourly_code_limit, 50);
    EXPECT_EQ(s.proxy_header, "X-Real-IP");
    EXPECT_EQ(s.trusted_proxies, (std::set<std::string>{"10.0.0.1", "2001:db8::1"}));
    EXPECT_EQ(s.database_connections, 8);
}

// The test executable adds the switch of its control endpoint; the service alone has none.
TEST(Settings, TakesTheControlSwitchOfTheTestExecutableOnly) {
    bool control = false;
    // The extra option table is passed alongside the service's own; control_option binds the
    // switch to the local flag, which stays false until the switch is parsed.
    const option_spec more[] = {control_option(control)};
    ASSERT_TRUE(parse_arguments({}, more).ok());
    EXPECT_FALSE(control);
    ASSERT_TRUE(parse_arguments({"--test-control"}, more).ok());
    EXPECT_TRUE(control);
    // The switch takes no value, so giving it one is an error rather than a true.
    EXPECT_FALSE(parse_arguments({"--test-control=yes"}, more).ok());
    EXPECT_NE(usage(more).find("  --test-control  "), std::string::npos);

    // Without the extra table the same switch is an unknown option, and the help never mentions
    // it.
    EXPECT_FALSE(parse_arguments({"--test-control"}).ok());
    EXPECT_EQ(usage().find("test-control"), std::string::npos);
}

TEST(Settings, DefaultsToThePortOfTheApplicationWithoutControl) {
    const auto parsed = parse_arguments({});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().port, 8787);
    // No header is believed unless asked.
    EXPECT_TRUE(parsed.value().proxy_header.empty());
    EXPECT_TRUE(parsed.value().trusted_proxies.empty());
}

TEST(Settings, RefusesBadArguments) {
    // Each case must fail on its own: a missing value, a non-number, a number past its bounds or
    // with trailing characters, an unknown or unprefixed name, an empty string value, a host
    // without a port, or a port above 65535.
    const std::vector<std::vector<std::string>> cases{
        {"--port"},
        {"--port", "x"},
        {"--port", "70000"},
        {"--daily-limit", "-1"},
        {"--rate-limit", "0"},
        {"--unknown", "1"},
        {"--test-control"},
        {"--batch-size", "3x"},
        {"--trusted-proxy", "proxy.exemple.fr"},
        {"--proxy-header", "X-Forwarded-For:"},
        {"--rate-window", "86401"},
        {"--client-code-window", "0"},
        {"--database-connections", "0"},
        {"--database-connections", "65"},
        // The contract refuses a larger batch: a service that allowed one would refuse its own.
        {"--batch-size", "11"},
        {"--lease", "1"},
        {"--max-participants", "1"},
        // Beyond what the setting can hold, rather than wrapped round.
        {"--workers", "2147483648"},
        {"--header-timeout", "9223372036854775807"},
        {"--mailbox="},
        {"--smtp", ""},
        {"--allow-origin="},
        {"--listen", "127.0.0.1"},
        {"--admin-listen", "[::1]:65536"},
        {"--config"},
        {"port", "80"},
    };
    // Every case is a separate parse, so one refusal cannot hide another.
    for (const auto& arguments : cases) EXPECT_FALSE(parse_arguments(arguments).ok());
}

TEST(Settings, ReadsAConfigurationFileThatTheCommandLineOverrides) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.conf";
    // The file format trims blanks round names and values, skips blank lines and lines starting
    // with '#', and lets a bare name switch on a flag.
    std::ofstream(file) << "# The hosted service\n"
                           "listen = 0.0.0.0:8080\n"
                           "  public-url = https://hottelune.example  \n"
                           "\n"
                           "smtp = smtps://relay.example:465\n"
                           "daily-limit = 40\n"
                           "allow-origin = http://localhost:3000\n"
                           // An option without a value.
                           "test-control\n";
    bool control = false;
    const option_spec more[] = {control_option(control)};
    // The file sets daily-limit to 40 and the command line to 7; the command line wins whatever
    // its position, so the result is 7.
    const auto parsed = parse_arguments({"--config", file.string(), "--daily-limit=7"}, more);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& s = parsed.value();
    EXPECT_EQ(s.listen_address, "0.0.0.0");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.public_url, "https://hottelune.example");
    EXPECT_EQ(s.smtp_url, "smtps://relay.example:465");
    EXPECT_EQ(s.daily_limit, 7);
    EXPECT_TRUE(control);
    EXPECT_TRUE(s.origins.contains("http://localhost:3000"));

    // Each of these lines must make the whole file fail: a command-line spelling, a nested config,
    // a non-number and an unknown name.
    for (const std::string wrong :
         {"--port 80\n", "config = other.conf\n", "daily-limit = many\n", "colour = red\n"}) {
        std::ofstream(file, std::ios::trunc) << wrong;
        EXPECT_FALSE(parse_arguments({"--config=" + file.string()}).ok()) << wrong;
    }
    // A configuration file that cannot be opened is an error, not an empty configuration.
    EXPECT_FALSE(parse_arguments({"--config", (folder.path() / "none").string()}).ok());
}

// Every number option takes the values within its bounds, and none beyond.
TEST(Settings, TakesEachNumberWithinItsBoundsOnly) {
    // For batch-size, bounded 1 to 10, this accepts 1 and 10 and refuses 0 and 11.
    for (const auto& option : service_options()) {
        if (option.type != option_type::number) continue;
        const std::string name = "--" + option.name + "=";
        EXPECT_TRUE(parse_arguments({name + std::to_string(option.minimum)}).ok()) << option.name;
        EXPECT_FALSE(parse_arguments({name + std::to_string(option.minimum - 1)}).ok()) << option.name;
        // An option without an upper bound stores the int64 maximum; adding 1 to it would
        // overflow, so the upper checks are skipped.
        if (option.maximum == std::numeric_limits<std::int64_t>::max()) continue;
        EXPECT_TRUE(parse_arguments({name + std::to_string(option.maximum)}).ok()) << option.name;
        EXPECT_FALSE(parse_arguments({name + std::to_string(option.maximum + 1)}).ok()) << option.name;
    }
}

// The help shows every option with its default and bounds; a wrapped line never splits them.
TEST(Settings, HelpsWithEveryOptionAndItsDefault) {
    std::string help = usage();
    // The help wraps long descriptions onto lines indented by 24 spaces; joining them back with
    // one space lets a search span a wrap.
    const std::string continued = "\n" + std::string(24, ' ');
    // The search restarts at the replaced position, which now holds a single space and cannot
    // match again.
    for (auto at = help.find(continued); at != std::string::npos; at = help.find(continued, at))
        help.replace(at, continued.size(), " ");
    for (const auto& option : service_options()) {
        // An option is listed as two spaces, the name, its value placeholder if any, then two
        // spaces before the description.
        EXPECT_NE(help.find("  --" + option.name + (option.value.empty() ? "" : " " + option.value) + "  "),
                  std::string::npos)
            << option.name;
        if (!option.fallback.empty()) {
            EXPECT_NE(help.find("(default " + option.fallback), std::string::npos) << option.name;
        }
    }
    EXPECT_NE(help.find("most e-mails per sending request (default 10; 1 to 10)"), std::string::npos) << help;
}

// The configuration file that the package installs documents every option, each as it would
// be written, with its default when it has one: as it stands, and with every commented option
// turned on.
TEST(Settings, ShipsAConfigurationFileOfEveryOption) {
    std::ifstream in(HOTTELUNE_SERVICE_CONF);
    ASSERT_TRUE(in);
    std::string all_on;
    std::map<std::string, std::vector<std::string>> written;  // by name: the values shown
    for (std::string line; std::getline(in, line);) {
        // An option line that is commented out is '#' followed directly by a lowercase letter; a
        // prose comment has '#' then a space.
        const bool option = line.size() > 1 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'z';
        const std::string text = option ? line.substr(1) : line;
        // all_on is the file with every such option uncommented, so each shown default must itself
        // parse.
        all_on += text + "\n";
        // Blank lines, prose comments and indented continuations carry no option; any other line
        // must have the form "name = value".
        if (text.empty() || text[0] == '#' || text[0] == ' ') continue;
        const auto equals = text.find(" = ");
        ASSERT_NE(equals, std::string::npos) << line;
        // A commented line shows the default; a line in force, the package's own setting.
        written[text.substr(0, equals)].push_back(option ? text.substr(equals + 3) : "");
    }
    const auto parsed = parse_arguments({"--config", HOTTELUNE_SERVICE_CONF});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // With no option turned on apart from the package's own settings, the database path is the one
    // the package writes.
    EXPECT_EQ(parsed.value().database, "/var/lib/hottelune/service.sqlite");
    testing::temp_dir folder;
    std::ofstream(folder.path() / "all.conf") << all_on;
    const auto everything = parse_arguments({"--config", (folder.path() / "all.conf").string()});
    EXPECT_TRUE(everything.ok()) << everything.error();

    // Only options marked in_file are required; each must appear exactly once and is removed from
    // written, so whatever remains afterwards names no option.
    for (const auto& option : service_options()) {
        if (!option.in_file) continue;
        const auto found = written.find(option.name);
        if (found == written.end()) {
            ADD_FAILURE() << option.name << " is not in the configuration file";
            continue;
        }
        EXPECT_EQ(found->second.size(), 1u) << option.name << " is in the configuration file more than once";
        // The default is compared only when the option has one and the line was commented; a line
        // in force recorded an empty string.
        if (!option.fallback.empty() && !found->second.front().empty()) {
            EXPECT_EQ(found->second.front(), option.fallback) << option.name << "'s default differs";
        }
        written.erase(found);
    }
    for (const auto& [name, values] : written) ADD_FAILURE() << name << " is not an option";
}

// The README's table of options is the one that the options make.
TEST(Settings, ListsEveryOptionInTheReadme) {
    std::ifstream in(HOTTELUNE_SERVICE_README);
    ASSERT_TRUE(in);
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string begin = "<!-- options: begin -->\n";
    // The table is the text between the two markers, excluding the begin marker's own newline and
    // everything from the end marker on.
    const auto from = readme.find(begin);
    const auto to = readme.find("<!-- options: end -->");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string table = readme.substr(from + begin.size(), to - from - begin.size());
    // The comparison is exact, so any change to an option's name, default or bounds must be copied
    // into the README.
    EXPECT_EQ(table, options_markdown()) << "service/README.md's table of options should read:\n"
                                         << options_markdown();
}

TEST(Settings, ReadsTheRelayCredentialsFromAFileOrTheEnvironmentOnly) {
    testing::temp_dir folder;
    // The first line ends in CRLF; the loader must drop the carriage return, since the expected
    // username has none.
    std::ofstream(folder.path() / "smtp") << "tirage@hottelune.example\r\nun mot de passe\n";
    struct table_case {
        const char* name;
        std::string credentials_file;
        std::map<std::string, std::string> environment;
        std::string username, password;
        bool fails = false;
    };
    // Order of precedence shown: a named file beats the environment, whose username is ignored
    // here; then the two environment variables; then a file named smtp in CREDENTIALS_DIRECTORY;
    // with none of these, empty strings and success; a file that cannot be read is a failure.
    const std::vector<table_case> cases{
        {"file",
         (folder.path() / "smtp").string(),
         {{"HOTTELUNE_SMTP_USERNAME", "ignored"}},
         "tirage@hottelune.example",
         "un mot de passe"},
        {"environment", "", {{"HOTTELUNE_SMTP_USERNAME", "u"}, {"HOTTELUNE_SMTP_PASSWORD", "p"}}, "u", "p"},
        {"systemd credential",
         "",
         {{"CREDENTIALS_DIRECTORY", folder.path().string()}},
         "tirage@hottelune.example",
         "un mot de passe"},
        {"none", "", {}, "", ""},
        {"unreadable file", (folder.path() / "missing").string(), {}, "", "", true},
    };
    for (const auto& c : cases) {
        service_settings settings;
        settings.smtp_url = "smtps://relay.example";
        settings.smtp_credentials = c.credentials_file;
        // The lookup stands in for the process environment: a name absent from the case's map
        // yields nullptr, as an unset variable would.
        const auto loaded = load_smtp_credentials(settings, [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(!loaded.ok(), c.fails) << c.name;
        EXPECT_EQ(settings.smtp_username, c.username) << c.name;
        EXPECT_EQ(settings.smtp_password, c.password) << c.name;
    }
    // No option takes them on the command line, where every user of the machine could read them.
    EXPECT_FALSE(parse_arguments({"--smtp-password", "secret"}).ok());
}

TEST(Settings, ReadsTheDatabaseCredentialsForAPostgreSqlDatabaseOnly) {
    testing::temp_dir folder;
    std::ofstream(folder.path() / "database") << "hottelune\nun mot de passe\n";
    // The credentials directory holds a file named database, yet the first load takes the
    // environment's u and p.
    const std::map<std::string, std::string> environment{{"HOTTELUNE_DATABASE_USERNAME", "u"},
                                                         {"HOTTELUNE_DATABASE_PASSWORD", "p"},
                                                         // Another option's: not these.
                                                         {"HOTTELUNE_SMTP_USERNAME", "smtp"},
                                                         {"CREDENTIALS_DIRECTORY", folder.path().string()}};
    const auto lookup = [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    service_settings settings;
    settings.database = "postgresql://127.0.0.1/hottelune";
    ASSERT_TRUE(load_database_credentials(settings, lookup).ok());
    EXPECT_EQ(settings.database_username, "u");
    EXPECT_EQ(settings.database_password, "p");

    // A file named in the settings overrides the environment's values.
    settings.database_credentials = folder.path() / "database";
    ASSERT_TRUE(load_database_credentials(settings, lookup).ok());
    EXPECT_EQ(settings.database_username, "hottelune");
    EXPECT_EQ(settings.database_password, "un mot de passe");

    service_settings sqlite;
    sqlite.database = folder.path() / "service.sqlite";
    // A path rather than a postgresql URL loads nothing and still succeeds, whatever the
    // environment holds.
    ASSERT_TRUE(load_database_credentials(sqlite, lookup).ok());
    EXPECT_TRUE(sqlite.database_username.empty());
    sqlite.database = "postgresql://127.0.0.1/hottelune";
    sqlite.database_credentials = folder.path() / "missing";
    // Once the URL is postgresql again, the missing credentials file is reported as a failure.
    EXPECT_FALSE(load_database_credentials(sqlite, lookup).ok());
}

}  // namespace
}  // namespace hottelune::service
