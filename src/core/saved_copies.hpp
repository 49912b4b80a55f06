// SPDX-License-Identifier: MIT
// The host's durable copy of what the interface keeps in the web view's local storage: the groups,
// and the organizer without its token. The web view writes its storage to disk lazily and loses
// it whole when its database file is damaged; this copy is flushed on every change and keeps
// earlier versions, so that the interface can always take its data back.
//
// Layout under the root folder:
//   groups.json, organizer.json   the current copy of each value
//   versions/groups-<ms>.json     earlier copies: the last 10, and the last of each day for 30 days
//   set-aside/groups-<hash>.txt   stored texts the interface could not read, kept for the user
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/result.hpp"

namespace hottelune::core {

inline constexpr std::string_view saved_groups_key = "hottelune.groups";
inline constexpr std::string_view saved_organizer_key = "hottelune.organizer";

inline constexpr std::string_view saved_copy_write_command =
    "saved_copy_write";  ///< {key, revision, text} → null
inline constexpr std::string_view saved_copy_read_command = "saved_copy_read";  ///< → {copies, setAside}
inline constexpr std::string_view set_aside_write_command = "set_aside_write";  ///< {key, text} → {name}
inline constexpr std::string_view export_file_command =
    "export_file";  ///< {name, text, title?} → {saved, name?}

/// How many of the latest versions are kept whatever their age, and for how many days the last
/// version of each day is kept besides them.
inline constexpr std::size_t kept_latest_versions = 10;
inline constexpr std::int64_t kept_daily_versions_days = 30;

struct saved_copy {
    std::int64_t revision = 0;  ///< the interface's count of changes, to tell which copy is newer
    std::int64_t saved_at = 0;  ///< milliseconds since the epoch
    std::string text;           ///< the value as compact JSON
};

struct set_aside_item {
    std::string name;
    std::int64_t saved_at = 0;
    std::string text;
};

class saved_copies {
public:
    explicit saved_copies(std::string root, const file_system& fs = posix_file_system());

    /// Keeps `text` (a JSON value) as the current copy of `key`; the copy it replaces becomes a
    /// version. The organizer's token, when the text carries one, is never written. On failure
    /// the current copy is the one before, untouched.
    status save(std::string_view key, std::int64_t revision, std::string_view text, std::int64_t now_ms);

    /// The current copy of `key`, or, when it cannot be read, the newest version that can; none
    /// when nothing was ever saved. An unreadable current copy is set aside first.
    std::optional<saved_copy> load(std::string_view key, std::int64_t now_ms);

    /// Keeps a text that could not be read, once per content; answers the item's name.
    result<std::string> set_aside(std::string_view key, std::string_view text, std::int64_t now_ms);

    /// The texts set aside, newest first.
    [[nodiscard]] std::vector<set_aside_item> set_aside_items() const;

    [[nodiscard]] const std::string& root() const noexcept { return m_root; }

private:
    std::string m_root;
    const file_system& m_fs;
};

/// Of the version files `names` (as `<stem>-<milliseconds>[-<n>].json`), the ones to delete at
/// `now_ms`: all but the `kept_latest_versions` newest and the newest of each of the last
/// `kept_daily_versions_days` days (UTC). Names of another shape are left alone.
std::vector<std::string> versions_to_remove(const std::vector<std::string>& names, std::int64_t now_ms);

/// Runs one of the three commands above. Refusals are French texts fit for the window.
result<nlohmann::ordered_json> run_saved_copy_command(saved_copies& copies, std::string_view command,
                                                      const nlohmann::json& args, std::int64_t now_ms);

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
