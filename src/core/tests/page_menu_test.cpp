// SPDX-License-Identifier: MIT
#include "core/page_menu.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

TEST(PageMenu, ReadsTheAvailableCommands) {
    auto none = read_menu_state(nlohmann::json::parse(R"({"available": []})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty());
    auto some = read_menu_state(
        nlohmann::json::parse(R"({"available": ["export_group", "new_group", "new_group"]})"));
    ASSERT_TRUE(some);
    EXPECT_EQ(some.value(), (std::set<std::string, std::less<>>{"export_group", "new_group"}));
}

TEST(PageMenu, RefusesWhatIsNotAListOfKnownCommands) {
    for (const char* args : {R"([])", R"({})", R"({"available": "new_group"})", R"({"available": ["quit"]})",
                             R"({"available": ["new_group", 3]})", R"({"available": [null]})"}) {
        EXPECT_FALSE(read_menu_state(nlohmann::json::parse(args))) << args;
    }
}

TEST(PageMenu, HandsTheChoiceToThePageAsAnEvent) {
    EXPECT_EQ(menu_choice_script("export_group"),
              R"(window.dispatchEvent(new CustomEvent("hottelune-menu", {detail: "export_group"}));)");
    EXPECT_EQ(menu_choice_script("\"});alert(1);//"),
              R"(window.dispatchEvent(new CustomEvent("hottelune-menu", {detail: "\"});alert(1);//"}));)");
}

}  // namespace
}  // namespace hottelune::core
