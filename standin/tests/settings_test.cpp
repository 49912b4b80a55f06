// SPDX-License-Identifier: MIT
#include "settings.hpp"

#include <gtest/gtest.h>

namespace hottelune::standin {
namespace {

// Both spellings of a value are accepted here, "--flag value" and "--flag=value", and a port of 0
// is taken as given rather than refused.
TEST(Settings, ReadsEveryLimitFromTheCommandLine) {
  const auto parsed = parse_arguments({"--port", "0", "--mailbox=/tmp/box", "--daily-limit", "50", "--resend-limit=1",
                                       "--rate-limit", "4", "--rate-window", "10", "--code-ttl", "30",
                                       "--code-attempts", "2", "--max-body", "1024", "--max-participants", "20",
                                       "--batch-size", "5", "--allow-origin", "http://localhost:3000", "--database", "/tmp/state.sqlite",
                                       "--test-control"});
  // The result is a variant: a Settings on success, and otherwise a string, which is how a refusal
  // is reported.
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
  const auto& s = std::get<Settings>(parsed);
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
  EXPECT_TRUE(s.test_control);
  EXPECT_EQ(s.database, "/tmp/state.sqlite");
  EXPECT_EQ(s.origins, (std::set<std::string>{"hottelune://app", "http://localhost:3000"}));
}

// With no arguments at all, the default port is 8787 and the test control stays off.
TEST(Settings, DefaultsToThePortOfTheApplicationWithoutControl) {
  const auto parsed = parse_arguments({});
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
  EXPECT_EQ(std::get<Settings>(parsed).port, 8787);
  EXPECT_FALSE(std::get<Settings>(parsed).test_control);
}

// These are refused: a missing value, a non-number, a port above 65535, a negative limit, a zero
// rate limit, an unknown flag, a value given to a plain switch, and trailing characters after a
// number.
TEST(Settings, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases{
      {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--daily-limit", "-1"}, {"--rate-limit", "0"},
      {"--unknown", "1"}, {"--test-control=yes"}, {"--batch-size", "3x"},
  };
  for (const auto& arguments : cases) EXPECT_TRUE(std::holds_alternative<std::string>(parse_arguments(arguments)));
}

}  // namespace
}  // namespace hottelune::standin
