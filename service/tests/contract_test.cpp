// SPDX-License-Identifier: MIT
// The service's side of the shared cases (contract/cases.json): the interface's tests run the
// same table against its own reading of the contract.
#include "entry_rules.hpp"
#include "pages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace hottelune::service {
namespace {

using nlohmann::json;

json cases() {
    std::ifstream in(HOTTELUNE_CONTRACT_CASES);
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SharedCases, Addresses) {
    const auto table = cases();
    ASSERT_FALSE(table["addresses"].empty());
    for (const auto& c : table["addresses"]) {
        const auto address = c["address"].get<std::string>();
        EXPECT_EQ(is_mail_address(address), c["valid"].get<bool>()) << json(address).dump();
    }
}

TEST(SharedCases, AddressesAreLoweredAsTheInterfaceLowersThem) {
    for (const auto& c : cases()["lowered"])
        EXPECT_EQ(lower_address(c["address"].get<std::string>()), c["lowered"].get<std::string>())
            << c["address"].dump();
}

TEST(SharedCases, LimitsOfAGiver) {
    for (const auto& c : cases()["limits"]) {
        const auto text =
            repeated(c["repeat"].get<std::string>(), c["times"].get<int>()) + c.value("suffix", "");
        json giver{{"firstName", "Marie"}, {"lastName", ""}, {"email", "m@exemple.fr"}};
        giver[c["field"] == "name" ? "firstName" : "email"] = text;
        EXPECT_EQ(fits(contract::draw_send_request_items_giver, giver), c["fits"].get<bool>()) << c.dump();
    }
}

TEST(SharedCases, AnswersOfReceipts) {
    const auto table = cases()["receiptsAnswers"];
    ASSERT_FALSE(table.empty());
    for (const auto& c : table)
        EXPECT_EQ(fits(contract::draw_receipts_answer, c["answer"]), c["fits"].get<bool>()) << c.dump();
}

TEST(SharedCases, PageTokens) {
    const auto table = cases()["pageTokens"];
    ASSERT_FALSE(table.empty());
    for (const auto& c : table)
        EXPECT_EQ(is_page_token(c["token"].get<std::string>(), c["kind"].get<std::string>()),
                  c["valid"].get<bool>())
            << c.dump();
}

TEST(SharedCases, Names) {
    for (const auto& c : cases()["names"])
        EXPECT_EQ(clean_name(c["name"].get<std::string>()), c["cleaned"].get<std::string>())
            << c["name"].dump();
}

TEST(SharedCases, Identifiers) {
    const auto table = cases();
    ASSERT_FALSE(table["identifiers"].empty());
    for (const auto& c : table["identifiers"]) {
        const auto identifier = c["identifier"].get<std::string>();
        EXPECT_EQ(is_identifier(identifier), c["valid"].get<bool>()) << json(identifier).dump();
        // The requests' identifiers follow the same rule.
        const json request{{"name", "Zoé"}, {"email", "zoe@exemple.fr"}, {"deviceId", identifier}};
        EXPECT_EQ(fits(contract::organizer_code_request, request), c["valid"].get<bool>())
            << json(identifier).dump();
    }
}

TEST(RequestShapes, RefuseAMissingMemberAWrongKindAndTooManyItems) {
    const json item{{"giver", {{"firstName", "Marie"}, {"lastName", ""}, {"email", "a\\b@exemple.fr"}}},
                    {"receiver", {{"firstName", "Paul"}, {"lastName", ""}}}};
    json request{{"drawId", "d"},
                 {"deviceId", ""},
                 {"organizerName", "Zoé"},
                 {"groupName", "Noël"},
                 {"total", 3},
                 {"resend", false},
                 {"options", {{"budget", ""}, {"eventDate", ""}, {"message", ""}}},
                 {"items", json::array({item})}};
    EXPECT_TRUE(fits(contract::draw_send_request, request));
    auto missing = request;
    missing["options"].erase("message");
    EXPECT_FALSE(fits(contract::draw_send_request, missing));
    auto wrong = request;
    wrong["resend"] = "false";
    EXPECT_FALSE(fits(contract::draw_send_request, wrong));
    auto empty = request;
    empty["items"] = json::array();
    EXPECT_FALSE(fits(contract::draw_send_request, empty));
    auto many = request;
    for (std::size_t i = 0; i < contract::batch_size; ++i) many["items"].push_back(item);
    EXPECT_FALSE(fits(contract::draw_send_request, many));
    auto blank = request;
    blank["items"][0]["receiver"]["firstName"] = "\u3000";
    EXPECT_FALSE(fits(contract::draw_send_request, blank));
    auto cut = request;
    cut["drawId"] = std::string("d\0x", 3);
    EXPECT_FALSE(fits(contract::draw_send_request, cut));
}

}  // namespace
}  // namespace hottelune::service
