// SPDX-License-Identifier: MIT
#include "mail.hpp"
#include "entry_rules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace hottelune::service {
namespace {

using testing::decode_header;
using testing::decode_quoted_printable;
using testing::header;

TEST(MailAddress, AcceptsBareAddressesOnly) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"marie@exemple.fr", true},
        {"jean.paul+noel@sous.domaine.org", true},
        {"zoé@exemple.fr", true},
        {"marie@exemple.f", false},
        {"marie@exemple", false},
        {"@exemple.fr", false},
        {"marie@@exemple.fr", false},
        {"a@b@exemple.fr", false},
        {"marie @exemple.fr", false},
        {"marie@exemple.fr\r\nBcc: x@y.fr", false},
        {"\"Marie\" <marie@exemple.fr>", false},
        {"marie@exemple.f1", false},
        {"", false},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(is_mail_address(address), expected) << address;
}

TEST(MailAddress, QuotesALocalPartThatIsNoDotAtom) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"marie@exemple.fr", "marie@exemple.fr"},
        {"jean.paul+noel@exemple.fr", "jean.paul+noel@exemple.fr"},
        {"o'neil|x@exemple.fr", "o'neil|x@exemple.fr"},
        {"zoé@exemple.fr", "zoé@exemple.fr"},
        {"a\\b@exemple.fr", "\"a\\\\b\"@exemple.fr"},
        {"a..b@exemple.fr", "\"a..b\"@exemple.fr"},
        {".a@exemple.fr", "\".a\"@exemple.fr"},
    };
    for (const auto& [address, written] : cases) EXPECT_EQ(written_address(address), written) << address;
    EXPECT_EQ(format_mailbox("A B", "a\\b@exemple.fr"), "\"A B\" <\"a\\\\b\"@exemple.fr>");
}

TEST(MailHeaders, EncodesNonAsciiAndControlsIntoShortWords) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Plain subject", "Plain subject"},
        {"🎅 Ton Père Noël secret — Zoé t'a tiré au sort !",
         "🎅 Ton Père Noël secret — Zoé t'a tiré au sort !"},
        {"Line\r\nBcc: evil@example.com", "Line  Bcc: evil@example.com"},
        {"Looks =?encoded?= but is not", "Looks =?encoded?= but is not"},
        {std::string(30, 'e') + "é" + std::string(60, 'x'),
         std::string(30, 'e') + "é" + std::string(60, 'x')},
    };
    for (const auto& [text, decoded] : cases) {
        const std::string encoded = encode_header_text(text);
        EXPECT_EQ(
            encoded.find_first_of("\r\n") == std::string::npos || encoded.find("\r\n ") != std::string::npos,
            true);
        std::stringstream lines(encoded);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 77u) << line;
        for (const char c : encoded) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
        EXPECT_EQ(decode_header(encoded), decoded);
    }
}

TEST(MailHeaders, QuotesOrEncodesDisplayNames) {
    EXPECT_EQ(format_mailbox("Marie Dupont", "marie@exemple.fr"), "\"Marie Dupont\" <marie@exemple.fr>");
    EXPECT_EQ(format_mailbox("Marie \"la\" Dupont", "m@exemple.fr"),
              "\"Marie \\\"la\\\" Dupont\" <m@exemple.fr>");
    EXPECT_EQ(format_mailbox("", "m@exemple.fr"), "<m@exemple.fr>");
    const std::string encoded = format_mailbox("Zoé via Hottelune", "t@exemple.fr");
    EXPECT_EQ(decode_header(encoded.substr(0, encoded.find(" <"))), "Zoé via Hottelune");
}

TEST(MailBody, QuotedPrintableRoundTripsWithShortLines) {
    const std::vector<std::string> cases{
        "Bonjour Zoé,\n\nTu offres un cadeau à :\n    🎁 Jean Dupont\n",
        "a=b, trailing space \nend",
        std::string(200, 'x') + "é" + std::string(100, '='),
    };
    for (const auto& text : cases) {
        const std::string encoded = quoted_printable(text);
        std::stringstream lines(encoded);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 77u);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) {
                EXPECT_NE(line.back(), ' ') << "a space at a line end is lost in transit";
            }
        }
        EXPECT_EQ(decode_quoted_printable(encoded), text);
    }
}

TEST(MailBody, WritesFrenchDates) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2026-12-24", "24 décembre 2026"},
        {"2027-01-01", "1er janvier 2027"},
        {"2026-13-01", "2026-13-01"},
        {"demain", "demain"},
        {"", ""},
    };
    for (const auto& [iso, french] : cases) EXPECT_EQ(french_date(iso), french);
}

TEST(MailMessageRendering, ProducesMimeMessageWithBothParts) {
    mail_message message;
    message.from_name = "Zoé via Hottelune";
    message.from_address = "tirage@hottelune.localhost";
    message.reply_to_name = "Zoé";
    message.reply_to_address = "zoe@exemple.fr";
    message.to_name = "Jean Dupont";
    message.to_address = "jean@exemple.fr";
    message.subject = "Sujet é";
    message.text = "Texte é";
    message.html = "<p>Texte é</p>";
    message.date_ms = 1'797'000'000'000;
    message.message_id = "abc@hottelune.localhost";
    const std::string eml = render_message(message);
    EXPECT_EQ(header(eml, "Date"), "Fri, 11 Dec 2026 14:40:00 +0000");
    EXPECT_EQ(header(eml, "MIME-Version"), "1.0");
    EXPECT_EQ(header(eml, "To"), "\"Jean Dupont\" <jean@exemple.fr>");
    EXPECT_EQ(header(eml, "Reply-To").substr(header(eml, "Reply-To").find('<')), "<zoe@exemple.fr>");
    EXPECT_EQ(decode_header(header(eml, "Subject")), "Sujet é");
    EXPECT_NE(header(eml, "Content-Type").find("multipart/alternative; boundary="), std::string::npos);
    EXPECT_NE(eml.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_NE(eml.find("Content-Type: text/html; charset=UTF-8"), std::string::npos);
    EXPECT_NE(eml.find("Texte =C3=A9"), std::string::npos);
    for (const char c : eml) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
}  // namespace hottelune::service
