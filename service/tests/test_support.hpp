// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hottelune::service::testing {

/** A fresh empty folder under the system's temporary folder, removed with the object. */
class temp_dir {
public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hottelune-service-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    /** The .eml files in the folder, sorted by name (which is by time of writing). */
    std::vector<std::string> messages() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out.push_back(text.str());
        }
        return out;
    }

private:
    std::filesystem::path path_;
};

inline std::string decode_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return "<invalid base64>";
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

/** Decodes a header value made of RFC 2047 B-encoded words (and plain text between them). */
inline std::string decode_header(const std::string& value) {
    std::string out;
    std::size_t position = 0;
    while (position < value.size()) {
        const auto start = value.find("=?UTF-8?B?", position);
        if (start == std::string::npos) {
            out += value.substr(position);
            break;
        }
        std::string between = value.substr(position, start - position);
        if (between.find_first_not_of(" \r\n") != std::string::npos) out += between;
        const auto end = value.find("?=", start + 10);
        out += decode_base64(value.substr(start + 10, end - start - 10));
        position = end + 2;
    }
    return out;
}

/** Decodes quoted-printable text, CRLF line ends becoming LF; other text passes unchanged. */
inline std::string decode_quoted_printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
        } else if (text[i] == '=' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (text[i] != '\r') {
            out.push_back(text[i]);
        }
    }
    return out;
}

/** The unfolded value of the first header with this name, or empty. */
inline std::string header(const std::string& message, const std::string& name) {
    const auto head = message.substr(0, message.find("\r\n\r\n"));
    const auto start = head.find("\r\n" + name + ": ") != std::string::npos
                           ? head.find("\r\n" + name + ": ") + 2
                       : head.rfind(name + ": ", 0) == 0 ? 0
                                                         : std::string::npos;
    if (start == std::string::npos) return {};
    std::string value;
    std::size_t position = start + name.size() + 2;
    while (true) {
        const auto end = head.find("\r\n", position);
        value += head.substr(position, end == std::string::npos ? std::string::npos : end - position);
        if (end == std::string::npos || end + 2 >= head.size() || head[end + 2] != ' ') break;
        position = end + 2;
    }
    return value;
}

/// An address beyond the loopback for the tests that need one, or "" when none was given. The test
/// command gives one only inside a network namespace of the test's own, where it sits on that
/// namespace's loopback device: no test ever connects to the machine's real network.
inline std::string outside_address() {
    const char* address = std::getenv("HOTTELUNE_TEST_OUTSIDE_ADDRESS");
    return address ? address : "";
}

}  // namespace hottelune::service::testing
