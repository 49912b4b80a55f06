// SPDX-License-Identifier: MIT
#include "core/page_menu.hpp"

#include <algorithm>

namespace hottelune::core {

namespace {

bool is_page_menu_command(std::string_view name) {
    return std::find(page_menu_commands.begin(), page_menu_commands.end(), name) != page_menu_commands.end();
}

}  // namespace

result<std::set<std::string, std::less<>>> read_menu_state(const nlohmann::json& args) {
    if (!args.is_object()) return fail("menu_state: the arguments are not an object");
    const auto found = args.find("available");
    if (found == args.end() || !found->is_array()) return fail("menu_state: \"available\" is not a list");
    std::set<std::string, std::less<>> available;
    for (const nlohmann::json& entry : *found) {
        if (!entry.is_string() || !is_page_menu_command(entry.get_ref<const std::string&>())) {
            return fail("menu_state: unknown menu command " + entry.dump());
        }
        available.insert(entry.get<std::string>());
    }
    return available;
}

std::string menu_choice_script(std::string_view command) {
    // The name goes in as a JSON string: only the known names reach here, but the script stays
    // well formed whatever it is given.
    return "window.dispatchEvent(new CustomEvent(\"hottelune-menu\", {detail: " +
           nlohmann::json(std::string(command)).dump() + "}));";
}

}  // namespace hottelune::core
