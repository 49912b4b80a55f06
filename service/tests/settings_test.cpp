// SPDX-License-Identifier: MIT
#include "settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace hottelune::service {
namespace {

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

#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
TEST(Settings, TurnsTheControlEndpointOnInTestBuilds) {
    const auto parsed = parse_arguments({"--test-control"});
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value().test_control);
}
#else
TEST(Settings, HasNoControlEndpointInReleaseBuilds) {
    EXPECT_FALSE(parse_arguments({"--test-control"}).ok());
    EXPECT_EQ(usage().find("test-control"), std::string::npos);
}
#endif

TEST(Settings, DefaultsToThePortOfTheApplicationWithoutControl) {
    const auto parsed = parse_arguments({});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().port, 8787);
    EXPECT_FALSE(parsed.value().test_control);
    // No header is believed unless asked.
    EXPECT_TRUE(parsed.value().proxy_header.empty());
    EXPECT_TRUE(parsed.value().trusted_proxies.empty());
}

TEST(Settings, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> cases{
        {"--port"},
        {"--port", "x"},
        {"--port", "70000"},
        {"--daily-limit", "-1"},
        {"--rate-limit", "0"},
        {"--unknown", "1"},
        {"--test-control=yes"},
        {"--batch-size", "3x"},
        {"--trusted-proxy", "proxy.exemple.fr"},
        {"--proxy-header", "X-Forwarded-For:"},
        {"--rate-window", "86401"},
        {"--client-code-window", "0"},
        {"--database-connections", "0"},
        {"--database-connections", "65"},
    };
    for (const auto& arguments : cases) EXPECT_FALSE(parse_arguments(arguments).ok());
}

TEST(Settings, ReadsAConfigurationFileThatTheCommandLineOverrides) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.conf";
    std::ofstream(file) << "# The hosted service\n"
                           "listen = 0.0.0.0:8080\n"
                           "  public-url = https://hottelune.example  \n"
                           "\n"
                           "smtp = smtps://relay.example:465\n"
                           "daily-limit = 40\n"
                           "allow-origin = http://localhost:3000\n"
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
                           // An option without a value.
                           "test-control\n"
#endif
        ;
    const auto parsed = parse_arguments({"--config", file.string(), "--daily-limit=7"});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& s = parsed.value();
    EXPECT_EQ(s.listen_address, "0.0.0.0");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.public_url, "https://hottelune.example");
    EXPECT_EQ(s.smtp_url, "smtps://relay.example:465");
    EXPECT_EQ(s.daily_limit, 7);
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    EXPECT_TRUE(s.test_control);
#endif
    EXPECT_TRUE(s.origins.contains("http://localhost:3000"));

    for (const std::string wrong :
         {"--port 80\n", "config = other.conf\n", "daily-limit = many\n", "colour = red\n"}) {
        std::ofstream(file, std::ios::trunc) << wrong;
        EXPECT_FALSE(parse_arguments({"--config=" + file.string()}).ok()) << wrong;
    }
    EXPECT_FALSE(parse_arguments({"--config", (folder.path() / "none").string()}).ok());
}

// The configuration file that the package installs documents every option, each as it would
// be written: as it stands, and with every commented option turned on.
TEST(Settings, ShipsAConfigurationFileOfEveryOption) {
    std::ifstream in(HOTTELUNE_SERVICE_CONF);
    ASSERT_TRUE(in);
    std::string shipped;
    std::string all_on;
    for (std::string line; std::getline(in, line);) {
        shipped += line + "\n";
        const bool option = line.size() > 1 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'z';
        all_on += (option ? line.substr(1) : line) + "\n";
    }
    const auto parsed = parse_arguments({"--config", HOTTELUNE_SERVICE_CONF});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().database, "/var/lib/hottelune/service.sqlite");
    EXPECT_FALSE(parsed.value().test_control);
    testing::temp_dir folder;
    std::ofstream(folder.path() / "all.conf") << all_on;
    const auto everything = parse_arguments({"--config", (folder.path() / "all.conf").string()});
    ASSERT_TRUE(everything.ok()) << everything.error();

    const std::string help = usage();
    for (std::size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
        const auto end = help.find_first_of(" \n", at + 4);
        const std::string name = help.substr(at + 4, end - at - 4);
        // The tests' switch exists in test builds only, and never in a hosted service's file.
        if (name == "config" || name == "help" || name == "test-control") continue;
        const bool documented = shipped.find("\n#" + name + " ") != std::string::npos ||
                                shipped.find("\n" + name + " ") != std::string::npos ||
                                shipped.find("\n#" + name + "\n") != std::string::npos;
        EXPECT_TRUE(documented) << name << " is not in the configuration file";
    }
}

TEST(Settings, ReadsTheRelayCredentialsFromAFileOrTheEnvironmentOnly) {
    testing::temp_dir folder;
    std::ofstream(folder.path() / "smtp") << "tirage@hottelune.example\r\nun mot de passe\n";
    struct table_case {
        const char* name;
        std::string credentials_file;
        std::map<std::string, std::string> environment;
        std::string username, password;
        bool fails = false;
    };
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

}  // namespace
}  // namespace hottelune::service
