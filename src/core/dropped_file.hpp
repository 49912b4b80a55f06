// SPDX-License-Identifier: MIT
// The file last dropped on the window. The browser view hands a dropped file to the page as an
// address, not as a file it may read, so the host keeps the path of the user's drop and the page
// asks for the file's content once it sees its drop event. Only a file the user dropped can be
// read that way, and only a list file of at most the import's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace hottelune::core {

/// Name of the bridge command that takes the dropped file: answers null when nothing is waiting,
/// otherwise {"name", "size", "content"}: content is the file's bytes in Base64, or null when
/// the file is not a list file (.csv, .tsv, .txt) or is larger than the limit, and so unread.
inline constexpr const char* dropped_file_command = "dropped_file";

class dropped_file_slot {
public:
    /// The import's size limit: larger files are never read.
    static constexpr std::uintmax_t max_bytes = 512 * 1024;

    /// Keeps `path` as the file dropped last; a drop of several files offers only the first.
    void offer(std::string path) { m_path = std::move(path); }

    /// Answers the file kept, and forgets it: one drop is read once. Fails with a French text
    /// when the file can no longer be read.
    result<nlohmann::ordered_json> take();

private:
    std::optional<std::string> m_path;
};

/// True for the names of list files: .csv, .tsv and .txt, in any letter case.
bool is_list_file_name(const std::string& name);

}  // namespace hottelune::core
