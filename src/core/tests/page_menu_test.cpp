// SPDX-License-Identifier: MIT
#include "core/page_menu.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace hottelune::core {
namespace {

TEST(PageMenu, ReadsTheAvailableCommands) {
    // An empty "available" list is still a success; it yields an empty set.
    auto none = read_menu_state(nlohmann::json::parse(R"({"available": []})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty());
    // The result is a set, so the repeated "new_group" collapses: three names in give two entries
    // out.
    auto some = read_menu_state(
        nlohmann::json::parse(R"({"available": ["export_group", "new_group", "new_group"]})"));
    ASSERT_TRUE(some);
    EXPECT_EQ(some.value(), (std::set<std::string, std::less<>>{"export_group", "new_group"}));
}

// Each input must be refused: a top-level array, an object without "available", a string instead
// of a list, an unknown name, a number inside the list, and a null element.
TEST(PageMenu, RefusesWhatIsNotAListOfKnownCommands) {
    for (const char* args : {R"([])", R"({})", R"({"available": "new_group"})", R"({"available": ["quit"]})",
                             R"({"available": ["new_group", 3]})", R"({"available": [null]})"}) {
        EXPECT_FALSE(read_menu_state(nlohmann::json::parse(args))) << args;
    }
}

TEST(PageMenu, HandsTheChoiceToThePageAsAnEvent) {
    EXPECT_EQ(menu_choice_script("export_group"),
              R"(window.dispatchEvent(new CustomEvent("hottelune-menu", {detail: "export_group"}));)");
    // The quote inside the choice comes back escaped with a backslash, so the whole text ends up
    // as the detail string of the event.
    EXPECT_EQ(menu_choice_script("\"});alert(1);//"),
              R"(window.dispatchEvent(new CustomEvent("hottelune-menu", {detail: "\"});alert(1);//"}));)");
}

TEST(PageMenu, NamesTheCommandsOfTheInterfaceInItsOrder) {
    // The regex captures whatever lies between the brackets of the interface's `MENU_COMMANDS`
    // list. That text cannot contain a "]", and only double-quoted names made of lowercase letters
    // and underscores are collected from it.
    const std::string source = testing::read_file(HOTTELUNE_INTERFACE_COMMANDS);
    std::smatch list;
    ASSERT_TRUE(std::regex_search(source, list, std::regex(R"(export const MENU_COMMANDS = \[([^\]]*)\])")))
        << "no MENU_COMMANDS in " << HOTTELUNE_INTERFACE_COMMANDS;
    std::vector<std::string> interface;
    const std::string items = list[1];
    const std::regex name(R"re("([a-z_]+)")re");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), name); it != std::sregex_iterator();
         ++it) {
        interface.push_back((*it)[1]);
    }
    // Order is compared, not just membership, so a rename or a reordering on either side fails
    // this test.
    EXPECT_EQ(interface, std::vector<std::string>(page_menu_commands.begin(), page_menu_commands.end()));
}

}  // namespace
}  // namespace hottelune::core
