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

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/result.hpp"

namespace hottelune::core {

/// The interface's keys of the values kept here, and their order: its `GROUPS_KEY`,
/// `ORGANIZER_KEY` and `MIRRORED_KEYS` (interface/store/keys.ts), checked by a test. A key never
/// changes: the copies saved under it by earlier versions must still be found.
inline constexpr std::string_view saved_groups_key = "hottelune.groups";
inline constexpr std::string_view saved_organizer_key = "hottelune.organizer";
inline constexpr std::array<std::string_view, 2> saved_keys = {saved_groups_key, saved_organizer_key};

inline constexpr std::string_view saved_copy_write_command =
    "saved_copy_write";  ///< {key, revision, text} → null
/// → {copies, setAside, unreadable, replacedLinks}
inline constexpr std::string_view saved_copy_read_command = "saved_copy_read";
inline constexpr std::string_view set_aside_write_command = "set_aside_write";  ///< {key, text} → {name}

/// How many of the latest versions are kept whatever their age, and for how many days the last
/// version of each day is kept besides them.
inline constexpr std::size_t kept_latest_versions = 10;
inline constexpr std::int64_t kept_daily_versions_days = 30;

/// The largest copy file read back: what one bridge message can carry, so that no copy the page
/// wrote is ever above it. A larger file is not a copy of ours and is set aside unread.
inline constexpr std::size_t max_copy_bytes = 8 * 1024 * 1024;
/// The deepest nesting of arrays and objects in a copy file. The values are at most five levels
/// deep; printing or copying a JSON value recurses once per level, so a deeper text could
/// overflow the stack of the thread that reads it.
inline constexpr std::size_t max_copy_nesting = 32;
/// The highest revision: the interface counts in doubles, exact up to 2^53 - 1.
inline constexpr std::int64_t max_revision = (std::int64_t{1} << 53) - 1;
/// What the texts set aside may take together. Past it the oldest go first; the newest is kept
/// whatever its size. The page is sent the newest texts that fit within it.
inline constexpr std::size_t max_set_aside_bytes = 8 * 1024 * 1024;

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

/// What a load found: the copy to start from, and whether the current copy could not be read
/// (it is then set aside, and the copy, when there is one, is an earlier version).
struct loaded_copy {
    std::optional<saved_copy> copy;
    bool current_unreadable = false;
};

class saved_copies {
public:
    explicit saved_copies(std::string root, const file_system& fs = posix_file_system());

    /// Keeps `text` (a JSON value) as the current copy of `key`; the copy it replaces becomes a
    /// version. Of the organizer only its name and address are written, never its token. On
    /// failure the current copy is the one before, untouched.
    status save(std::string_view key, std::int64_t revision, std::string_view text, std::int64_t now_ms);

    /// The current copy of `key`, or, when it cannot be read, the newest version that can; none
    /// when nothing was ever saved. An unreadable current copy is set aside first.
    loaded_copy load(std::string_view key, std::int64_t now_ms);

    /// Keeps a text that could not be read, once per content; answers the item's name.
    result<std::string> set_aside(std::string_view key, std::string_view text, std::int64_t now_ms);

    /// The texts set aside, newest first, as many as fit within `max_set_aside_bytes`.
    [[nodiscard]] std::vector<set_aside_item> set_aside_items() const;

    /// Removes the symbolic links found where the copies, their temporary files or their folders
    /// should be (only the links: what they point to is never touched), and answers their names.
    /// Each is named once: a link removed is not there to be found again.
    std::vector<std::string> remove_planted_links();

    [[nodiscard]] const std::string& root() const noexcept { return m_root; }

private:
    /// Makes `root`/`name` a folder, replacing a link planted there.
    status ensure_folder(const std::string& name);
    /// The version files of `stem`, newest first.
    [[nodiscard]] std::vector<std::string> versions_of(const std::string& stem) const;
    /// Removes the oldest texts set aside until they fit within `max_set_aside_bytes`, `kept` last.
    void prune_set_aside(const std::string& kept);

    std::string m_root;
    const file_system& m_fs;
};

/// Of the version files `names` (as `<stem>-<milliseconds>[-<n>].json`), the ones to delete at
/// `now_ms`: all but the `kept_latest_versions` newest and the newest of each of the last
/// `kept_daily_versions_days` days (UTC). Names of another shape are left alone.
std::vector<std::string> versions_to_remove(const std::vector<std::string>& names, std::int64_t now_ms);

/// `saved_copy_write` {key, revision, text}: keeps the copy; answers null. Refusals are French
/// texts fit for the window.
result<nlohmann::ordered_json> write_saved_copy(saved_copies& copies, const nlohmann::json& args,
                                                std::int64_t now_ms);
/// `saved_copy_read`: answers {replacedLinks, copies, unreadable, setAside}.
result<nlohmann::ordered_json> read_saved_copies(saved_copies& copies, std::int64_t now_ms);
/// `set_aside_write` {key, text}: keeps a text that could not be read; answers {name}.
result<nlohmann::ordered_json> write_set_aside(saved_copies& copies, const nlohmann::json& args,
                                               std::int64_t now_ms);

}  // namespace hottelune::core
