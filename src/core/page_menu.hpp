// SPDX-License-Identifier: MIT
// The menu commands that the page carries out itself ("Nouveau groupe", "Importer un groupe…",
// "Exporter le groupe…"). The page tells the host which of them its current screen offers, through
// the `menu_state` command; the host enables those menu items only, and hands a chosen one to the
// page as a DOM event.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace hottelune::core {

/// Name of the bridge command {"available": ["new_group", ...]}: the page's menu commands that
/// its current screen can carry out. Answers null.
inline constexpr const char* menu_state_command = "menu_state";

/// The page's menu commands, by the names the page and the host share, in menu order (the
/// interface's `MENU_COMMANDS`, checked by a test).
inline constexpr std::string_view new_group_command = "new_group";
inline constexpr std::string_view import_group_command = "import_group";
inline constexpr std::string_view export_group_command = "export_group";
inline constexpr std::array<std::string_view, 3> page_menu_commands = {
    new_group_command, import_group_command, export_group_command};

/// The names listed in `args.available`, each one of page_menu_commands. Refuses anything else
/// (not an object, no array, an entry that is not a known name).
result<std::set<std::string, std::less<>>> read_menu_state(const nlohmann::json& args);

/// The script that hands the choice of `command` (one of page_menu_commands) to the page: a
/// "hottelune-menu" event on the window, with the command's name as its detail.
std::string menu_choice_script(std::string_view command);

}  // namespace hottelune::core
