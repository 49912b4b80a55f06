// SPDX-License-Identifier: MIT
#include "core/device_identity.hpp"

#include <gtest/gtest.h>

#include "core/lossy_utf8.hpp"

namespace hottelune::core {
namespace {

// One row: the two inputs and the expected identifier as 32 lowercase hexadecimal characters.
struct identifier_case {
    const char* application_id;
    const char* computer_id;
    const char* expected;
};

// Expected digests computed independently (Python's hashlib) over "{application}:{computer}".
TEST(DeviceIdentifier, IsTheFirstHalfOfTheSha256OfApplicationAndComputer) {
    // The rows change the application and the computer identifier one at a time, and include an
    // empty computer identifier and a non-ASCII one.
    const identifier_case cases[] = {
        {"fr.ostrevo.hottelune", "4C4C4544-0042-3510-8050-B7C04F4E4E31", "a7477ca63c6de031074dff7c4b27b632"},
        {"com.example.hottelune", "4C4C4544-0042-3510-8050-B7C04F4E4E31", "f95c210c20187b4eeabd73aaa6dd44fb"},
        {"fr.ostrevo.hottelune", "", "e55e5ae8c128567a4692854c6d457f6b"},
        {"fr.ostrevo.hottelune", "0123456789abcdef0123456789abcdef", "393b41dff60be7c9e3e8f1b6bcfc5589"},
        {"fr.ostrevo.hottelune", "\xC3\xA9", "1b5bf6eef40022d29d05f8a9ad3427d5"},
    };
    for (const auto& c : cases) {
        // Each failing row prints both inputs.
        const std::string id = device_identifier(c.application_id, c.computer_id);
        EXPECT_EQ(id, c.expected) << c.application_id << " / " << c.computer_id;
        // 32 hexadecimal characters are 16 bytes, half of a SHA-256 digest.
        EXPECT_EQ(id.size(), 32U);
        // Only lowercase hexadecimal digits are allowed in the identifier.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

// The same computer under another application id gives a different identifier, while the same pair
// of inputs always gives the same one.
TEST(DeviceIdentifier, AnotherApplicationGivesAnotherId) {
    EXPECT_NE(device_identifier("fr.ostrevo.hottelune", "X"),
              device_identifier("fr.ostrevo2.hottelune", "X"));
    EXPECT_EQ(device_identifier("fr.ostrevo.hottelune", "X"), device_identifier("fr.ostrevo.hottelune", "X"));
}

// One ioreg parse case, named so a failure can be traced. The output is a std::string so that
// multibyte sequences stay as they are.
struct ioreg_case {
    const char* name;
    std::string output;
    const char* uuid;  // nullptr: the parse fails
};

// The rows show the rules. The key is matched with exact letter case anywhere in a line, and the
// first matching line wins. The value is what follows the line's last '=', trimmed of ASCII and
// Unicode white space, with only its outer pair of quotes removed. An empty value is still a
// success.
TEST(PlatformUuidFromIoreg, TakesTheFirstMatchingLineAfterItsLastEquals) {
    const ioreg_case cases[] = {
        {"ioreg's own form",
         "+-o Mac  <class IOPlatformExpertDevice, id 0x100000110, registered>\n"
         "  {\n"
         "    \"IOPlatformSerialNumber\" = \"C02XL0GYJGH5\"\n"
         "    \"IOPlatformUUID\" = \"4C4C4544-0042-3510-8050-B7C04F4E4E31\"\n"
         "    \"IOPolledInterface\" = \"SMCPolledInterface is not serializable\"\n"
         "  }\n",
         "4C4C4544-0042-3510-8050-B7C04F4E4E31"},
        {"first of two lines", "\"IOPlatformUUID\" = \"FIRST\"\n\"IOPlatformUUID\" = \"SECOND\"", "FIRST"},
        {"last equals wins", "IOPlatformUUID = a = \"B\"", "B"},
        {"no equals: the whole line", "  \"IOPlatformUUID\"  ", "IOPlatformUUID"},
        {"tabs, CR and no-break spaces trimmed", "\"IOPlatformUUID\" =\t\"X-1\"\r", "X-1"},
        {"Unicode white space trimmed", "IOPlatformUUID=\xC2\xA0\xE3\x80\x80\"U\"\xE2\x80\xA8", "U"},
        {"inner quotes and spaces kept", "IOPlatformUUID = \"A \"B\" C\"", "A \"B\" C"},
        {"empty value still answers", "\"IOPlatformUUID\" = \"\"", ""},
        {"key anywhere on the line", "xxIOPlatformUUIDyy=Z", "Z"},
        {"last line without line feed", "a\nb\n\"IOPlatformUUID\" = \"END\"", "END"},
        {"no such line", "\"IOPlatformSerialNumber\" = \"C02\"\n", nullptr},
        {"empty output", "", nullptr},
        {"letter case counts", "\"ioplatformuuid\" = \"X\"", nullptr},
    };
    // ASSERT stops at the first failing row, so later rows are not checked against an unexpected
    // result.
    for (const auto& c : cases) {
        const auto uuid = platform_uuid_from_ioreg(c.output);
        // Every row that cannot be parsed expects the same fixed message that names the ioreg
        // command.
        if (c.uuid == nullptr) {
            ASSERT_FALSE(uuid) << c.name;
            EXPECT_EQ(uuid.error(),
                      "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.");
        } else {
            ASSERT_TRUE(uuid) << c.name;
            EXPECT_EQ(uuid.value(), c.uuid) << c.name;
        }
    }
}

// Each maximal invalid subpart becomes one U+FFFD (EF BF BD). A sequence cut short is one subpart,
// so it gives one replacement. Overlong, surrogate and out-of-range lead bytes start no valid
// prefix, so each of their bytes is replaced. Valid multibyte text and a NUL byte pass through
// unchanged.
TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
    // Adjacent literals end a hex escape before a letter that is a hex digit; clang-format would
    // break the table's rows at each of them.
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\x85", "caf\xC3\xA9 \xF0\x9F\x8E\x85"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // truncated at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                     // truncated in the middle: one U+FFFD
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // clang-format on
    for (const auto& [input, expected] : cases) EXPECT_EQ(to_valid_utf8(input), expected);
}

}  // namespace
}  // namespace hottelune::core
