// SPDX-License-Identifier: MIT
// Saving a text the page hands over (a group, a set-aside text) to a file the user chooses in the
// save dialog. The page suggests a plain file name and never names a folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/result.hpp"

namespace hottelune::core {

inline constexpr std::string_view export_file_command =
    "export_file";  ///< {name, text, title?} → {saved, name?}

/// The suggested name of an exported file, checked: a plain file name (no folder, no control
/// character, not hidden), at most 255 bytes. The user can still change it in the dialog.
result<std::string> export_file_name(std::string_view suggested);

/// What `export_file` asks for: the save dialog's title and suggested name, and the text to write.
struct export_request {
    std::string title;           ///< "Exporter" unless the page names it
    std::string suggested_name;  ///< checked by export_file_name
    std::string text;
};

/// Reads `export_file`'s arguments. Refusals are French texts fit for the window.
result<export_request> read_export_request(const nlohmann::json& args);

/// Writes the exported text to `path`, the file the user chose, replacing a file there whole, and
/// gives the answer {saved: true, name}. Refusals are French texts fit for the window.
result<nlohmann::ordered_json> write_export(const file_system& fs, const std::string& path,
                                            std::string_view text);

/// The answer when the user closed the save dialog without choosing a file: {saved: false}.
nlohmann::ordered_json export_not_saved();

}  // namespace hottelune::core
