// SPDX-License-Identifier: MIT
#include "core/export_file.hpp"

#include <filesystem>

namespace hottelune::core {

// Works on bytes. A leading '.' refuses hidden names as well as "." and "..". Slashes,
// backslashes, C0 controls and DEL are refused, while bytes from 0x80 up pass, so UTF-8 names are
// kept. "notes.txt" passes; ".env" and "a/b" fail.
result<std::string> export_file_name(std::string_view suggested) {
    if (suggested.empty() || suggested.size() > 255) return fail("nom de fichier invalide");
    if (suggested.front() == '.' || suggested == "..") return fail("nom de fichier invalide");
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return fail("nom de fichier invalide");
    }
    return std::string(suggested);
}

// name and text must be strings. title may be absent, but null or any other type is refused. Every
// refusal carries the prefix, for example "export_file : nom de fichier invalide".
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

// The chosen path is split into its folder and its file name for replace_file. A failure is
// refused under export_file's name, and the answer names the file but never its folder.
result<nlohmann::ordered_json> write_export(const file_system& fs, const std::string& path,
                                            std::string_view text) {
    const std::filesystem::path chosen(path);
    const std::string name = chosen.filename().string();
    if (auto written = replace_file(fs, chosen.parent_path().string(), name, text); !written) {
        return refused(export_file_command, written.error());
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
