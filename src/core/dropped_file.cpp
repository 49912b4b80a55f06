// SPDX-License-Identifier: MIT
#include "core/dropped_file.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace hottelune::core {

namespace {

// EVP_EncodeBlock writes unbroken, padded Base64: 4 characters per started group of 3 bytes, so 4
// bytes give 8 characters. The buffer is sized for that and cut to the count it reports; empty
// input gives an empty text.
std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace

// extension() keeps only the suffix after the last dot, so "list.CSV" gives ".csv" and "a.csv.bak"
// is refused. A bare ".csv" has no extension at all. The cast to unsigned char keeps tolower
// defined for bytes above 0x7F.
bool is_list_file_name(const std::string& name) {
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".csv" || extension == ".tsv" || extension == ".txt";
}

result<nlohmann::ordered_json> dropped_file_slot::take() {
    if (!m_path) return nlohmann::ordered_json(nullptr);
    const std::filesystem::path path = *m_path;
    // The path is forgotten before any check, so even a failed read uses up the drop, and the next
    // take answers null.
    m_path.reset();
    const std::string name = path.filename().string();
    const failure unreadable{"Impossible de lire le fichier déposé " + name + "."};
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return unreadable;

    nlohmann::ordered_json answer;
    answer["name"] = name;
    answer["size"] = size;
    answer["content"] = nullptr;
    // Files outside the rules are never opened: the answer still gives the name and the measured
    // size, with content null.
    if (!is_list_file_name(name) || size > max_bytes) return answer;
    std::ifstream file(path, std::ios::binary);
    // Read at most one byte past the limit: a file grown since it was measured stays unread.
    std::string bytes(max_bytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad() || !file.is_open()) return unreadable;
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // The size answered is the count actually read. A file that grew past the limit reads
    // max_bytes + 1 bytes and is answered without content.
    answer["size"] = bytes.size();
    if (bytes.size() > max_bytes) return answer;
    answer["content"] = base64(bytes);
    return answer;
}

}  // namespace hottelune::core
