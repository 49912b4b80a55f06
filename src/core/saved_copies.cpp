// SPDX-License-Identifier: MIT
#include "core/saved_copies.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace hottelune::core {

namespace {

namespace fs_ns = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr std::string_view format_name = "hottelune-saved-copy";
constexpr int format_version = 1;
constexpr std::int64_t day_ms = 24LL * 60 * 60 * 1000;

/// "groups" for "hottelune.groups", "organizer" for "hottelune.organizer"; empty for any other key.
std::string stem_of(std::string_view key) {
    if (key == saved_groups_key) return "groups";
    if (key == saved_organizer_key) return "organizer";
    return {};
}

std::string padded(std::int64_t ms) {
    std::string digits = std::to_string(std::max<std::int64_t>(ms, 0));
    if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
    return digits;
}

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

status ensure_folder(const std::string& path) {
    std::error_code error;
    fs_ns::create_directories(path, error);
    if (error) return fail("impossible de créer le dossier " + path + " : " + error.message());
    if (!fs_ns::is_directory(path, error)) return fail(path + " n'est pas un dossier");
    return {};
}

std::int64_t modified_ms(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

/// The value a copy may hold: the groups are a list; the organizer an object, or null when
/// nobody is signed in.
bool acceptable_value(std::string_view key, const ordered& value) {
    if (key == saved_groups_key) return value.is_array();
    return value.is_object() || value.is_null();
}

/// Reads one copy file; none when it is not a whole, well-formed copy of `key`.
std::optional<saved_copy> read_copy(const std::string& path, std::string_view key) {
    const auto text = read_whole(path);
    if (!text) return std::nullopt;
    const ordered file = ordered::parse(*text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return std::nullopt;
    const auto format = file.find("format");
    const auto stored_key = file.find("key");
    const auto revision = file.find("revision");
    const auto saved_at = file.find("savedAt");
    const auto value = file.find("value");
    if (format == file.end() || *format != format_name || stored_key == file.end() || *stored_key != key ||
        revision == file.end() || !revision->is_number_integer() || saved_at == file.end() ||
        !saved_at->is_number_integer() || value == file.end() || !acceptable_value(key, *value)) {
        return std::nullopt;
    }
    return saved_copy{revision->get<std::int64_t>(), saved_at->get<std::int64_t>(), value->dump()};
}

/// The milliseconds in a version name `<stem>-<ms>[-<n>].json`, or none.
std::optional<std::int64_t> version_time(std::string_view name) {
    constexpr std::string_view suffix = ".json";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    name.remove_suffix(suffix.size());
    const auto dash = name.find('-');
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

/// Version files of `stem`, newest first.
std::vector<std::string> versions_of(const std::string& folder, const std::string& stem) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs_ns::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem + "-", 0) != 0) continue;
        if (const auto ms = version_time(name)) found.emplace_back(*ms, name);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<std::string> names;
    for (auto& [ms, name] : found) names.push_back(std::move(name));
    return names;
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return "0";
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

failure refused(std::string_view command, std::string_view why) {
    return fail(std::string(command) + " : " + std::string(why));
}

}  // namespace

saved_copies::saved_copies(std::string root, const file_system& fs) : m_root(std::move(root)), m_fs(fs) {}

status saved_copies::save(std::string_view key, std::int64_t revision, std::string_view text,
                          std::int64_t now_ms) {
    const std::string stem = stem_of(key);
    if (stem.empty()) return fail("valeur inconnue : " + std::string(key));
    ordered value = ordered::parse(text, nullptr, false);
    if (value.is_discarded() || !acceptable_value(key, value)) {
        return fail("la valeur de « " + std::string(key) + " » n'est pas valide");
    }
    // The token authorises sending e-mails in the organizer's name: it stays in the keyring.
    if (key == saved_organizer_key && value.is_object()) value.erase("token");

    ordered file = ordered::object();
    file["format"] = format_name;
    file["version"] = format_version;
    file["key"] = key;
    file["revision"] = revision;
    file["savedAt"] = now_ms;
    file["value"] = std::move(value);
    std::string content;
    try {
        content = file.dump();
    } catch (const nlohmann::json::exception&) {
        return fail("la valeur de « " + std::string(key) + " » contient un texte invalide");
    }

    const std::string versions = m_root + "/versions";
    if (auto made = ensure_folder(versions); !made) return made;
    const std::string current = m_root + "/" + stem + ".json";
    // The copy being replaced becomes a version. A hard link costs no writing, and the current
    // copy stays in place until the new one is renamed over it.
    std::error_code error;
    if (fs_ns::exists(current, error)) {
        std::string name = stem + "-" + padded(now_ms) + ".json";
        for (int n = 2; fs_ns::exists(versions + "/" + name, error); ++n) {
            name = stem + "-" + padded(now_ms) + "-" + std::to_string(n) + ".json";
        }
        // A version that cannot be kept does not stop the new copy from being saved.
        m_fs.link(current, versions + "/" + name);
    }
    if (auto written = replace_file(m_fs, m_root, stem + ".json", content); !written) return written;

    for (const std::string& old : versions_to_remove(versions_of(versions, stem), now_ms)) {
        m_fs.unlink(versions + "/" + old);
    }
    return {};
}

std::optional<saved_copy> saved_copies::load(std::string_view key, std::int64_t now_ms) {
    const std::string stem = stem_of(key);
    if (stem.empty()) return std::nullopt;
    const std::string current = m_root + "/" + stem + ".json";
    if (auto copy = read_copy(current, key)) return copy;
    std::error_code error;
    if (fs_ns::exists(current, error)) {
        // Damaged: kept for the user before a newer copy replaces it.
        if (auto text = read_whole(current)) set_aside(key, *text, now_ms);
    }
    const std::string versions = m_root + "/versions";
    for (const std::string& name : versions_of(versions, stem)) {
        if (auto copy = read_copy(versions + "/" + name, key)) return copy;
    }
    return std::nullopt;
}

result<std::string> saved_copies::set_aside(std::string_view key, std::string_view text,
                                            std::int64_t /*now_ms*/) {
    const std::string stem = stem_of(key);
    if (stem.empty()) return fail("valeur inconnue : " + std::string(key));
    const std::string folder = m_root + "/set-aside";
    if (auto made = ensure_folder(folder); !made) return fail(made.error());
    // Named by content: the same unreadable text met again at every start is kept once.
    const std::string name = stem + "-" + sha256_hex(text).substr(0, 16) + ".txt";
    std::error_code error;
    if (fs_ns::exists(folder + "/" + name, error)) return name;
    if (auto written = replace_file(m_fs, folder, name, text); !written) return fail(written.error());
    return name;
}

std::vector<set_aside_item> saved_copies::set_aside_items() const {
    std::vector<set_aside_item> items;
    const std::string folder = m_root + "/set-aside";
    std::error_code error;
    for (const auto& entry : fs_ns::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.' || !entry.is_regular_file(error)) continue;
        auto text = read_whole(entry.path().string());
        if (!text) continue;
        items.push_back({name, modified_ms(entry.path().string()), std::move(*text)});
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.saved_at != b.saved_at ? a.saved_at > b.saved_at : a.name < b.name;
    });
    return items;
}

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
        if (today - day < kept_daily_versions_days && days_kept.insert(day).second) continue;
        removed.push_back(dated[i].second);
    }
    return removed;
}

result<nlohmann::ordered_json> run_saved_copy_command(saved_copies& copies, std::string_view command,
                                                      const nlohmann::json& args, std::int64_t now_ms) {
    const auto text_arg = [&](const char* name) -> const std::string* {
        const auto found = args.find(name);
        return found != args.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    if (command == saved_copy_write_command) {
        const std::string* key = text_arg("key");
        const std::string* text = text_arg("text");
        const auto revision = args.find("revision");
        if (key == nullptr || text == nullptr || revision == args.end() || !revision->is_number_integer()) {
            return refused(command, "arguments invalides");
        }
        if (auto saved = copies.save(*key, revision->get<std::int64_t>(), *text, now_ms); !saved) {
            return refused(command, saved.error());
        }
        return ordered(nullptr);
    }
    if (command == saved_copy_read_command) {
        ordered answer = ordered::object();
        answer["copies"] = ordered::object();
        for (const std::string_view key : {saved_groups_key, saved_organizer_key}) {
            const auto copy = copies.load(key, now_ms);
            ordered entry = nullptr;
            if (copy) {
                entry = ordered::object();
                entry["revision"] = copy->revision;
                entry["savedAt"] = copy->saved_at;
                entry["text"] = copy->text;
            }
            answer["copies"][std::string(key)] = std::move(entry);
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
    if (command == set_aside_write_command) {
        const std::string* key = text_arg("key");
        const std::string* text = text_arg("text");
        if (key == nullptr || text == nullptr) return refused(command, "arguments invalides");
        auto kept = copies.set_aside(*key, *text, now_ms);
        if (!kept) return refused(command, kept.error());
        ordered answer = ordered::object();
        answer["name"] = kept.value();
        return answer;
    }
    return refused(command, "commande inconnue");
}

result<std::string> export_file_name(std::string_view suggested) {
    if (suggested.empty() || suggested.size() > 255) return fail("nom de fichier invalide");
    if (suggested.front() == '.' || suggested == "..") return fail("nom de fichier invalide");
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return fail("nom de fichier invalide");
    }
    return std::string(suggested);
}

result<export_request> read_export_request(const nlohmann::json& args) {
    const std::string prefix = std::string(export_file_command) + " : ";
    const auto name = args.find("name");
    const auto text = args.find("text");
    const auto title = args.find("title");
    if (name == args.end() || !name->is_string() || text == args.end() || !text->is_string() ||
        (title != args.end() && !title->is_string())) {
        return fail(prefix + "arguments invalides");
    }
    auto suggested = export_file_name(name->get_ref<const std::string&>());
    if (!suggested) return fail(prefix + suggested.error());
    export_request request;
    request.title = title != args.end() ? title->get<std::string>() : std::string("Exporter");
    request.suggested_name = std::move(suggested).value();
    request.text = text->get<std::string>();
    return request;
}

result<nlohmann::ordered_json> write_export(const file_system& fs, const std::string& path,
                                            std::string_view text) {
    const std::filesystem::path chosen(path);
    const std::string name = chosen.filename().string();
    if (auto written = replace_file(fs, chosen.parent_path().string(), name, text); !written) {
        return fail(std::string(export_file_command) + " : " + written.error());
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["saved"] = true;
    answer["name"] = name;
    return answer;
}

nlohmann::ordered_json export_not_saved() {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["saved"] = false;
    return answer;
}

}  // namespace hottelune::core
