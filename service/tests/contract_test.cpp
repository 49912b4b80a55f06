// SPDX-License-Identifier: MIT
// The service's side of the shared cases (contract/cases.json): the interface's tests run the
// same table against its own reading of the contract.
#include "entry_rules.hpp"
#include "pages.hpp"
#include "service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace hottelune::service {
namespace {

using nlohmann::json;

// Reads the whole file named by HOTTELUNE_CONTRACT_CASES and parses it; each test calls it again,
// so every test gets a fresh copy. If the file is missing, the text is empty and json::parse
// throws, which fails the calling test.
json cases() {
    std::ifstream in(HOTTELUNE_CONTRACT_CASES);
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Concatenates the piece times times: repeated("ab", 3) gives "ababab", and zero or a negative
// count gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SharedCases, Addresses) {
    const auto table = cases();
    // Without this assertion, an empty or missing section would let the loop pass without checking
    // anything.
    ASSERT_FALSE(table["addresses"].empty());
    for (const auto& c : table["addresses"]) {
        const auto address = c["address"].get<std::string>();
        // Dumping the address as JSON shows control characters and non-ASCII bytes escaped in the
        // failure message.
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
        // The tested text is the piece repeated, then the optional suffix: repeat "a", times 100
        // and suffix "b" give 101 characters, which lands exactly on or just past a limit.
        const auto text =
            repeated(c["repeat"].get<std::string>(), c["times"].get<int>()) + c.value("suffix", "");
        json giver{{"firstName", "Marie"}, {"lastName", ""}, {"email", "m@exemple.fr"}};
        // A field of "name" replaces firstName and any other value replaces email. The other
        // members stay valid, so the tested field alone decides the outcome.
        giver[c["field"] == "name" ? "firstName" : "email"] = text;
        EXPECT_EQ(contract::read_draw_send_giver(giver).has_value(), c["fits"].get<bool>()) << c.dump();
    }
}

// Every request and answer of the contract has cases that it reads and cases that it refuses.
void expect_every_type_covered(const json& table, const auto& types) {
    // Collects the fits values seen for each type. A size of 2 means both a readable and a refused
    // case exist; a type with no case at all gives 0 and fails too.
    for (const auto& type : types) {
        std::set<bool> outcomes;
        for (const auto& c : table)
            if (c["type"] == type) outcomes.insert(c["fits"].get<bool>());
        EXPECT_EQ(outcomes.size(), 2U) << type << " lacks a case that reads or one that is refused";
    }
}

TEST(SharedCases, Answers) {
    const auto table = cases()["answers"];
    expect_every_type_covered(table, contract::answer_types);
    for (const auto& c : table) {
        const auto type = c["type"].get<std::string>();
        // A case naming a type the contract lacks is stopped here, before read_as is asked about
        // it.
        ASSERT_NE(std::find(contract::answer_types.begin(), contract::answer_types.end(), type),
                  contract::answer_types.end())
            << type << " is no answer of the contract";
        EXPECT_EQ(contract::read_as(type, c["answer"]).has_value(), c["fits"].get<bool>()) << c.dump();
    }
}

TEST(SharedCases, Requests) {
    const auto table = cases()["requests"];
    expect_every_type_covered(table, contract::request_types);
    for (const auto& c : table) {
        const auto type = c["type"].get<std::string>();
        ASSERT_NE(std::find(contract::request_types.begin(), contract::request_types.end(), type),
                  contract::request_types.end())
            << type << " is no request of the contract";
        EXPECT_EQ(contract::read_as(type, c["body"]).has_value(), c["fits"].get<bool>()) << c["about"];
    }
}

TEST(SharedCases, RequestsReadAndWrittenAgainAreWhatTheInterfaceWrites) {
    // The typed value holds every member that crosses the wire: written again, it is the body that
    // the interface's writer makes.
    for (const auto& c : cases()["requests"]) {
        if (!c["fits"].get<bool>()) continue;
        const auto again = contract::read_as(c["type"].get<std::string>(), c["body"]);
        ASSERT_TRUE(again) << c["about"];
        // A case may give the expected rewritten body under "written" when it differs from the
        // input; otherwise the value read and written again must equal the body itself.
        EXPECT_EQ(*again, c.value("written", c["body"])) << c["about"];
    }
}

TEST(SharedCases, TheChangeVariantReadsAsItsChoiceWithItsId) {
    for (const auto& c : cases()["requests"]) {
        if (c["type"] != "DrawSendRequest" || !c["fits"].get<bool>()) continue;
        const auto read = contract::read_draw_send_request(c["body"]);
        ASSERT_TRUE(read);
        const auto& resend = c["body"]["resend"];
        // The string "change" maps to change and the JSON true to again; anything else, such as
        // false, maps to draw. The string "true" is not equal to true here.
        const auto expected = resend == "change" ? contract::draw_send_resend::change
                              : resend == true   ? contract::draw_send_resend::again
                                                 : contract::draw_send_resend::draw;
        EXPECT_EQ(read->resend, expected) << c["about"];
        // Only the change variant carries a change_id; the other two must read without one.
        EXPECT_EQ(read->change_id.has_value(), resend == "change") << c["about"];
    }
}

TEST(SharedCases, Routes) {
    const auto table = cases()["routes"];
    // With the sizes equal and every route found below, any leftover case would mean some route is
    // matched by more than one case.
    ASSERT_EQ(table.size(), contract::routes.size())
        << "a route without its case, or a case without its route";
    for (const auto& route : contract::routes) {
        const auto c = std::find_if(table.begin(), table.end(),
                                    [&](const json& entry) { return entry["request"] == route.request; });
        ASSERT_NE(c, table.end()) << route.request << " has no route case";
        EXPECT_EQ((*c)["path"], route.path);
        EXPECT_EQ((*c)["method"], route.method);
        EXPECT_EQ((*c)["token"], route.token);
    }
}

TEST(SharedCases, ErrorsAreTheContractsWithTheirStatuses) {
    const auto table = cases()["errors"];
    // Every error of the contract needs at least one case, whatever its status.
    for (const auto& error : contract::all_errors)
        EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                [&](const json& c) { return c["statusMessage"] == error.code; }))
            << error.code << " has no case";
    for (const auto& c : table) {
        const auto code = c["statusMessage"].get<std::string>();
        const auto* error = contract::error_named(code);
        // inContract tells whether error_named must know the code; a case outside the contract
        // stops here, with nothing more to check.
        ASSERT_EQ(error != nullptr, c["inContract"].get<bool>()) << code;
        if (!error) continue;
        const int status = c["status"].get<int>();
        const auto body = failure(status, *error).body;
        EXPECT_EQ(body["statusMessage"], code);
        // failure keeps the given status only when the contract allows it for that error, so a
        // mismatch here means the table pairs the error with a status it does not have.
        EXPECT_EQ(body["statusCode"], status) << code << ": a status the contract does not give it";
    }
}

TEST(Errors, AStatusOutsideTheContractsGivesTheErrorsOwn) {
    // 500 is not among rate_limited's statuses, so the error's own 429 is used. 413 is accepted
    // for invalid and is kept.
    EXPECT_EQ(failure(500, contract::errors::rate_limited).status, 429);
    EXPECT_EQ(failure(413, contract::errors::invalid).status, 413);
    // The overload without a status puts the given JSON under the body's data member.
    EXPECT_EQ(failure(contract::errors::daily_limit, json{{"limit", 3}}).body["data"]["limit"], 3);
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
        // The same identifier used as deviceId must make the organizer code request read exactly
        // when it is valid on its own.
        EXPECT_EQ(contract::read_organizer_code_request(request).has_value(), c["valid"].get<bool>())
            << json(identifier).dump();
    }
}

bool reads(const json& request) { return contract::read_draw_send_request(request).has_value(); }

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
    // The base request must read, so each variant below is refused only for its one change. Its
    // email, a\b in the local part, is accepted.
    EXPECT_TRUE(reads(request));
    auto missing = request;
    missing["options"].erase("message");
    EXPECT_FALSE(reads(missing));
    auto wrong = request;
    wrong["resend"] = "false";
    EXPECT_FALSE(reads(wrong));
    auto empty = request;
    empty["items"] = json::array();
    EXPECT_FALSE(reads(empty));
    auto many = request;
    // Adding batch_size items to the one already there gives batch_size + 1, one more than a batch
    // holds.
    for (std::size_t i = 0; i < contract::batch_size; ++i) many["items"].push_back(item);
    EXPECT_FALSE(reads(many));
    auto blank = request;
    // U+3000, the ideographic space, counts as blank, so the receiver's first name is empty.
    blank["items"][0]["receiver"]["firstName"] = "\u3000";
    EXPECT_FALSE(reads(blank));
    auto cut = request;
    // The length of 3 keeps the NUL byte inside the string; a drawId that contains NUL is refused.
    cut["drawId"] = std::string("d\0x", 3);
    EXPECT_FALSE(reads(cut));
}

}  // namespace
}  // namespace hottelune::service
