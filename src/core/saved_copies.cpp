// SPDX-License-Identifier: MIT
#include "core/saved_copies.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/json_depth.hpp"
#include "core/sha256_hex.hpp"

namespace hottelune::core {

namespace {

using ordered = nlohmann::ordered_json;

// Written into every copy's envelope and required exactly by read_copy: a file with another format
// name or version is never read as a copy.
constexpr std::string_view format_name = "hottelune-saved-copy";
constexpr int format_version = 1;
// Version times are divided by this to get day numbers; versions_to_remove keeps at most one older
// version per day number.
constexpr std::int64_t day_ms = 24LL * 60 * 60 * 1000;
constexpr std::string_view versions_folder = "versions";
constexpr std::string_view set_aside_folder = "set-aside";

/// "groups" for "hottelune.groups", "organizer" for "hottelune.organizer"; empty for any other key.
std::string stem_of(std::string_view key) {
    if (key == saved_groups_key) return "groups";
    if (key == saved_organizer_key) return "organizer";
    return {};
}

// Fixed width of 13 digits, negatives written as 0: 5 gives "0000000000005"; a longer number is
// written in full.
std::string padded(std::int64_t ms) {
    std::string digits = std::to_string(std::max<std::int64_t>(ms, 0));
    if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
    return digits;
}

// Modification time in milliseconds, the nanoseconds truncated: 2 s and 999999999 ns give 2999.
std::int64_t modified_ms(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

/// A revision as the interface counts them: a whole number from 0 to 2^53 - 1. The parser keeps
/// non-negative integers unsigned, so 2^64 - 1 is not taken for -1.
bool is_revision(const ordered& value) {
    // Only unsigned values pass, so negatives and floats such as 1.0 are refused even when whole.
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max_revision);
}

/// The value a copy keeps of what the page sent, or none when it is not a value of `key`: the
/// groups are a list; the organizer is its name and address (nothing else it may carry, its
/// token above all), or null when nobody is signed in.
std::optional<ordered> kept_value(std::string_view key, ordered value) {
    // Any key other than the groups key is read as the organizer. Example:
    // {"name":"A","email":"b","token":"t"} keeps only name and email, in a new object.
    if (key == saved_groups_key) return value.is_array() ? std::optional(std::move(value)) : std::nullopt;
    if (value.is_null()) return value;
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto email = value.find("email");
    if (name == value.end() || !name->is_string() || email == value.end() || !email->is_string())
        return std::nullopt;
    ordered organizer = ordered::object();
    organizer["name"] = *name;
    organizer["email"] = *email;
    return organizer;
}

/// Reads one copy file's text; none when it is not a whole, well-formed copy of `key`.
std::optional<saved_copy> read_copy(std::string_view text, std::string_view key) {
    // Size and depth are checked on the raw text so the recursive parser never meets deeper
    // nesting; parsing with exceptions off yields a discarded value for malformed text.
    if (text.size() > max_copy_bytes || json_nesting_depth(text) > max_copy_nesting) return std::nullopt;
    ordered file = ordered::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return std::nullopt;
    const auto format = file.find("format");
    const auto version = file.find("version");
    const auto stored_key = file.find("key");
    const auto revision = file.find("revision");
    const auto saved_at = file.find("savedAt");
    const auto value = file.find("value");
    // Every envelope member must be present: version exactly format_version as an unsigned number,
    // savedAt any integer, value of any type until kept_value filters it.
    if (format == file.end() || *format != format_name || version == file.end() ||
        !version->is_number_unsigned() || *version != format_version || stored_key == file.end() ||
        *stored_key != key || revision == file.end() || !is_revision(*revision) || saved_at == file.end() ||
        !saved_at->is_number_integer() || value == file.end()) {
        return std::nullopt;
    }
    auto kept = kept_value(key, std::move(*value));
    if (!kept) return std::nullopt;
    // The copy's text is the kept value serialised again, not the file's bytes, so members
    // kept_value drops never reach the page; is_revision has already bounded the revision by
    // max_revision.
    return saved_copy{revision->get<std::int64_t>(), saved_at->get<std::int64_t>(), kept->dump()};
}

/// The milliseconds in a version name `<stem>-<ms>[-<n>].json`, or none.
std::optional<std::int64_t> version_time(std::string_view name) {
    // Example: "groups-0000000001234-2.json" loses ".json", splits at its first dash, reads 1234
    // from the digits, checks that the counter "2" is a number and answers 1234; the counter is
    // checked but not returned.
    constexpr std::string_view suffix = ".json";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    name.remove_suffix(suffix.size());
    const auto dash = name.find('-');
    // A name starting with "-" has no stem and is refused.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    std::string_view rest = name.substr(dash + 1);
    const auto second = rest.find('-');
    const std::string_view digits = rest.substr(0, second);
    if (digits.empty()) return std::nullopt;
    std::int64_t ms = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    if (second != std::string_view::npos) {
        const std::string_view counter = rest.substr(second + 1);
        int n = 0;
        const auto counted = std::from_chars(counter.data(), counter.data() + counter.size(), n);
        if (counter.empty() || counted.ec != std::errc() || counted.ptr != counter.data() + counter.size())
            return std::nullopt;
    }
    return ms;
}

}  // namespace

saved_copies::saved_copies(std::string root, const file_system& fs) : m_root(std::move(root)), m_fs(fs) {}

// Accepts an existing directory; removes a link standing in its place; creates m_root with its
// parents, then the folder itself.
status saved_copies::ensure_folder(const std::string& name) {
    const std::string path = m_root + "/" + name;
    struct stat info {};
    if (m_fs.status_of(path, info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        // A link is removed, never followed; a file of ours is never in the way.
        if (!S_ISLNK(info.st_mode) || m_fs.unlink(path) != 0) return fail(path + " n'est pas un dossier");
    }
    std::error_code error;
    std::filesystem::create_directories(m_root, error);
    if (error) return fail("impossible de créer le dossier " + m_root + " : " + error.message());
    // errno is read right after make_directory, before any other call can change it; EEXIST is
    // accepted because the closing check still requires a directory there.
    if (m_fs.make_directory(path) != 0 && errno != EEXIST) {
        return fail("impossible de créer le dossier " + path + " : " + std::strerror(errno));
    }
    if (m_fs.status_of(path, info) != 0 || !S_ISDIR(info.st_mode))
        return fail(path + " n'est pas un dossier");
    return {};
}

// Names of this stem whose time parses, newest first; equal times are ordered by name, descending.
std::vector<std::string> saved_copies::versions_of(const std::string& stem) const {
    std::vector<std::string> names;
    m_fs.list(m_root + "/" + std::string(versions_folder), names);
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (std::string& name : names) {
        if (name.rfind(stem + "-", 0) != 0) continue;
        if (const auto ms = version_time(name)) found.emplace_back(*ms, std::move(name));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<std::string> sorted;
    for (auto& [ms, name] : found) sorted.push_back(std::move(name));
    return sorted;
}

// Order: key, revision, size and depth, value; the envelope is then built and serialised before
// anything touches the disk, so a refused value leaves the files as they were.
status saved_copies::save(std::string_view key, std::int64_t revision, std::string_view text,
                          std::int64_t now_ms) {
    const std::string stem = stem_of(key);
    if (stem.empty()) return fail("valeur inconnue : " + std::string(key));
    if (revision < 0 || revision > max_revision)
        return fail("révision invalide : " + std::to_string(revision));
    // The envelope adds one level around the value.
    if (text.size() > max_copy_bytes || json_nesting_depth(text) >= max_copy_nesting) {
        return fail("la valeur de « " + std::string(key) + " » est trop grande ou trop imbriquée");
    }
    // Malformed text parses to a discarded value, which kept_value refuses like any value of the
    // wrong type.
    auto value = kept_value(key, ordered::parse(text, nullptr, false));
    if (!value) return fail("la valeur de « " + std::string(key) + " » n'est pas valide");

    ordered file = ordered::object();
    file["format"] = format_name;
    file["version"] = format_version;
    file["key"] = key;
    file["revision"] = revision;
    file["savedAt"] = now_ms;
    file["value"] = std::move(*value);
    std::string content;
    // The library's dump throws on strings that are not valid UTF-8, which this turns into a
    // refusal.
    try {
        content = file.dump();
    } catch (const nlohmann::json::exception&) {
        return fail("la valeur de « " + std::string(key) + " » contient un texte invalide");
    }

    // The versions folder is made before the current copy is linked into it.
    if (auto made = ensure_folder(std::string(versions_folder)); !made) return made;
    const std::string versions = m_root + "/" + std::string(versions_folder);
    const std::string current = m_root + "/" + stem + ".json";
    // The copy being replaced becomes a version. A hard link costs no writing, and the current
    // copy stays in place until the new one is renamed over it. Only a regular file is kept: a
    // link planted as the current copy is replaced by the rename like any file.
    struct stat info {};
    if (m_fs.status_of(current, info) == 0 && S_ISREG(info.st_mode)) {
        // Example: two saves in the same millisecond name their versions "<stem>-<ms>.json" then
        // "<stem>-<ms>-2.json".
        std::string name = stem + "-" + padded(now_ms) + ".json";
        for (int n = 2; m_fs.status_of(versions + "/" + name, info) == 0; ++n) {
            name = stem + "-" + padded(now_ms) + "-" + std::to_string(n) + ".json";
        }
        // A version that cannot be kept does not stop the new copy from being saved.
        m_fs.link(current, versions + "/" + name);
    }
    // A failed write is answered as is and no version is pruned.
    if (auto written = replace_file(m_fs, m_root, stem + ".json", content); !written) return written;

    // Pruned after the write, so the version just linked counts among the latest.
    for (const std::string& old : versions_to_remove(versions_of(stem), now_ms)) {
        m_fs.unlink(versions + "/" + old);
    }
    return {};
}

// The current copy is tried first; if it exists but is not a readable copy it is flagged and set
// aside, and the newest readable version answers instead. An unknown key answers an empty result.
loaded_copy saved_copies::load(std::string_view key, std::int64_t now_ms) {
    loaded_copy loaded;
    const std::string stem = stem_of(key);
    if (stem.empty()) return loaded;
    const std::string current = m_root + "/" + stem + ".json";
    struct stat info {};
    if (m_fs.status_of(current, info) == 0) {
        // No text, whether the read failed or the file is over the cap, sends a regular file down
        // the move-aside path below.
        auto text = read_file(m_fs, current, max_copy_bytes);
        if (text) loaded.copy = read_copy(text.value(), key);
        if (loaded.copy) return loaded;
        loaded.current_unreadable = true;
        // Kept for the user before a newer copy replaces it. A file too large to be read is moved
        // aside whole instead, unread.
        if (text) {
            set_aside(key, text.value(), now_ms);
        } else if (S_ISREG(info.st_mode) && ensure_folder(std::string(set_aside_folder))) {
            const std::string name = stem + "-" + padded(now_ms) + "-grand.txt";
            if (m_fs.rename(current, m_root + "/" + std::string(set_aside_folder) + "/" + name) == 0) {
                // Pruned only after a successful rename, with the moved file kept first.
                prune_set_aside(name);
            }
        }
    }
    const std::string versions = m_root + "/" + std::string(versions_folder);
    // Newest first; the first version that reads as a whole copy wins, and broken versions are
    // skipped without being set aside. current_unreadable stays set even when a version answers.
    for (const std::string& name : versions_of(stem)) {
        const auto text = read_file(m_fs, versions + "/" + name, max_copy_bytes);
        if (!text) continue;
        if (auto copy = read_copy(text.value(), key)) {
            loaded.copy = std::move(copy);
            return loaded;
        }
    }
    return loaded;
}

// Answers the file's name. Text already set aside under the same name is not written again.
result<std::string> saved_copies::set_aside(std::string_view key, std::string_view text,
                                            std::int64_t /*now_ms*/) {
    const std::string stem = stem_of(key);
    if (stem.empty()) return fail("valeur inconnue : " + std::string(key));
    if (text.size() > max_copy_bytes) return fail("texte trop grand pour être mis de côté");
    if (auto made = ensure_folder(std::string(set_aside_folder)); !made) return fail(made.error());
    const std::string folder = m_root + "/" + std::string(set_aside_folder);
    // Named by content: the same unreadable text met again at every start is kept once.
    const std::string name = stem + "-" + sha256_hex(text).substr(0, 16) + ".txt";
    struct stat info {};
    // Already there: answered without writing and without pruning.
    if (m_fs.status_of(folder + "/" + name, info) == 0 && S_ISREG(info.st_mode)) return name;
    if (auto written = replace_file(m_fs, folder, name, text); !written) return fail(written.error());
    prune_set_aside(name);
    return name;
}

// Keeps the newest files until their sizes add up past max_set_aside_bytes; dot files and anything
// not a regular file are neither counted nor removed.
void saved_copies::prune_set_aside(const std::string& kept) {
    const std::string folder = m_root + "/" + std::string(set_aside_folder);
    std::vector<std::string> names;
    m_fs.list(folder, names);
    struct entry {
        std::int64_t modified;
        std::string name;
        std::size_t size;
    };
    std::vector<entry> entries;
    for (std::string& name : names) {
        struct stat info {};
        if (name.empty() || name.front() == '.' || m_fs.status_of(folder + "/" + name, info) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        entries.push_back({modified_ms(info), std::move(name), static_cast<std::size_t>(info.st_size)});
    }
    // Newest first, the one just kept before all others.
    std::sort(entries.begin(), entries.end(), [&](const entry& a, const entry& b) {
        // The kept name sorts before every other; the rest by modification time, newest first,
        // ties by name ascending.
        if ((a.name == kept) != (b.name == kept)) return a.name == kept;
        return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
    });
    std::size_t total = 0;
    for (const entry& item : entries) {
        total += item.size;
        // `total` also counts removed files, so once the limit is passed every later file goes.
        // Example: limit 100, kept 60, then 30 and 20: totals 60, 90, 110, so only the 20 is
        // removed. The kept file stays even alone over the limit.
        if (total > max_set_aside_bytes && item.name != kept) m_fs.unlink(folder + "/" + item.name);
    }
}

// Newest first, each read with the room left in max_set_aside_bytes, so `total` never exceeds it.
// Example: room 100 and sizes 70, 50, 20: 70 is sent, 50 does not fit the 30 left, 20 is sent.
std::vector<set_aside_item> saved_copies::set_aside_items() const {
    const std::string folder = m_root + "/" + std::string(set_aside_folder);
    std::vector<std::string> names;
    m_fs.list(folder, names);
    std::vector<std::pair<std::int64_t, std::string>> dated;
    for (std::string& name : names) {
        struct stat info {};
        if (name.empty() || name.front() == '.' || m_fs.status_of(folder + "/" + name, info) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        dated.emplace_back(modified_ms(info), std::move(name));
    }
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<set_aside_item> items;
    std::size_t total = 0;
    for (auto& [modified, name] : dated) {
        auto text = read_file(m_fs, folder + "/" + name, max_set_aside_bytes - total);
        // A text that does not fit stays on disk; older smaller ones may still be sent.
        if (!text) continue;
        total += text.value().size();
        items.push_back({std::move(name), modified, std::move(text).value()});
    }
    return items;
}

// Removes symbolic links standing as either current copy, its temporary file, or either folder,
// and answers the names removed; anything that is not a link stays.
std::vector<std::string> saved_copies::remove_planted_links() {
    std::vector<std::string> removed;
    // The same stems that stem_of gives for the two saved keys.
    for (const std::string stem : {"groups", "organizer"}) {
        for (const std::string& name : {stem + ".json", temporary_name(stem + ".json")}) {
            struct stat info {};
            if (m_fs.status_of(m_root + "/" + name, info) == 0 && S_ISLNK(info.st_mode) &&
                m_fs.unlink(m_root + "/" + name) == 0) {
                removed.push_back(name);
            }
        }
    }
    for (const std::string_view folder : {versions_folder, set_aside_folder}) {
        const std::string path = m_root + "/" + std::string(folder);
        struct stat info {};
        if (m_fs.status_of(path, info) == 0 && S_ISLNK(info.st_mode) && m_fs.unlink(path) == 0) {
            removed.emplace_back(folder);
        }
    }
    return removed;
}

// Newest first; the first kept_latest_versions are always kept and mark their days. Each older one
// is kept only if its day is within kept_daily_versions_days of today and has no kept version yet,
// which makes it the newest of that day. Example, were the limits 2 and 7, today day 10, versions
// on days 10, 10, 10, 9, 9, 3: the first two stay, the third 10 goes, the first 9 stays, the
// second 9 goes, and 3 goes since 10 - 3 is not below 7.
std::vector<std::string> versions_to_remove(const std::vector<std::string>& names, std::int64_t now_ms) {
    std::vector<std::pair<std::int64_t, std::string>> dated;
    for (const std::string& name : names) {
        if (const auto ms = version_time(name)) dated.emplace_back(*ms, name);
    }
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a > b; });
    const std::int64_t today = now_ms / day_ms;
    std::set<std::int64_t> days_kept;
    std::vector<std::string> removed;
    for (std::size_t i = 0; i < dated.size(); ++i) {
        const std::int64_t day = dated[i].first / day_ms;
        if (i < kept_latest_versions) {
            days_kept.insert(day);
            continue;
        }
        // The day is marked only inside the window, by short-circuit; a day outside it is removed
        // without being marked.
        if (today - day < kept_daily_versions_days && days_kept.insert(day).second) continue;
        removed.push_back(dated[i].second);
    }
    return removed;
}

namespace {

/// A text member of `args`, or null when it is absent or not a text.
const std::string* text_argument(const nlohmann::json& args, const char* name) {
    // On args that are not an object, find answers end, so every argument reads as absent and the
    // command is refused.
    const auto found = args.find(name);
    return found != args.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The revision must be an unsigned number no greater than max_revision, so negatives and floats
// are refused before save and the conversion to a signed integer is in range. Success answers
// null.
result<nlohmann::ordered_json> write_saved_copy(saved_copies& copies, const nlohmann::json& args,
                                                std::int64_t now_ms) {
    const std::string_view command = saved_copy_write_command;
    const std::string* key = text_argument(args, "key");
    const std::string* text = text_argument(args, "text");
    const auto revision = args.find("revision");
    if (key == nullptr || text == nullptr || revision == args.end() || !revision->is_number_unsigned() ||
        revision->get<std::uint64_t>() > static_cast<std::uint64_t>(max_revision)) {
        return refused(command, "arguments invalides");
    }
    if (auto saved = copies.save(*key, revision->get<std::int64_t>(), *text, now_ms); !saved) {
        return refused(command, saved.error());
    }
    return ordered(nullptr);
}

// Answers replacedLinks, copies (each saved key to null or its revision, savedAt and text),
// unreadable keys and setAside. Set-aside items are listed last, so texts moved aside while
// loading can be among them.
result<nlohmann::ordered_json> read_saved_copies(saved_copies& copies, std::int64_t now_ms) {
    ordered answer = ordered::object();
    // Before anything is read or written: no link planted in the folder is ever followed.
    answer["replacedLinks"] = copies.remove_planted_links();
    answer["copies"] = ordered::object();
    answer["unreadable"] = ordered::array();
    for (const std::string_view key : saved_keys) {
        const loaded_copy loaded = copies.load(key, now_ms);
        ordered entry = nullptr;
        if (loaded.copy) {
            entry = ordered::object();
            entry["revision"] = loaded.copy->revision;
            entry["savedAt"] = loaded.copy->saved_at;
            entry["text"] = loaded.copy->text;
        }
        answer["copies"][std::string(key)] = std::move(entry);
        if (loaded.current_unreadable) answer["unreadable"].push_back(key);
    }
    answer["setAside"] = ordered::array();
    for (const set_aside_item& item : copies.set_aside_items()) {
        ordered entry = ordered::object();
        entry["name"] = item.name;
        entry["savedAt"] = item.saved_at;
        entry["text"] = item.text;
        answer["setAside"].push_back(std::move(entry));
    }
    return answer;
}

// Answers the set-aside file's name, also when the same text was already kept.
result<nlohmann::ordered_json> write_set_aside(saved_copies& copies, const nlohmann::json& args,
                                               std::int64_t now_ms) {
    const std::string_view command = set_aside_write_command;
    const std::string* key = text_argument(args, "key");
    const std::string* text = text_argument(args, "text");
    if (key == nullptr || text == nullptr) return refused(command, "arguments invalides");
    auto kept = copies.set_aside(*key, *text, now_ms);
    if (!kept) return refused(command, kept.error());
    ordered answer = ordered::object();
    answer["name"] = kept.value();
    return answer;
}

}  // namespace hottelune::core
