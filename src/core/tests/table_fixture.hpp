// SPDX-License-Identifier: MIT
// A small in-memory resource table with the shape of the interface's build output, for the tests
// of the table's rules and of the scheme's answers.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/resource_table.hpp"

namespace hottelune::core::test_support {

// One file of the fixture: its path, its uncompressed bytes, and the script digests its table
// entry carries.
struct fixture_file {
    std::string path;
    std::string bytes;
    std::vector<sha256_digest> script_digests = {};
};

class table_fixture {
public:
    // Files are sorted by path before entries are built, so the table receives its entries in path
    // order whatever order the test lists them in.
    explicit table_fixture(std::vector<fixture_file> files) {
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        for (auto& file : files) {
            // The buffer is sized from the encoder's worst-case bound plus 16 bytes, so
            // compression at quality 5 always has room to finish.
            std::string packed(BrotliEncoderMaxCompressedSize(file.bytes.size()) + 16, '\0');
            std::size_t size = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, file.bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(packed.data()));
            // BrotliEncoderCompress writes the real compressed length back into size, and the
            // buffer is trimmed to it.
            packed.resize(size);
            m_paths.push_back(file.path);
            m_packed.push_back(std::move(packed));
            m_digests.push_back(std::move(file.script_digests));
            // Each entry points at the path, packed bytes and digests just pushed. Pushing to a
            // deque's end leaves references to earlier elements valid, so earlier entries keep
            // pointing at live data.
            m_entries.push_back({m_paths.back(),
                                 reinterpret_cast<const std::uint8_t*>(m_packed.back().data()),
                                 m_packed.back().size(), file.bytes.size(), m_digests.back()});
        }
        m_table = resource_table(m_entries);
    }
    // Copies are refused because the entries point into this object's own deques, so a copy's
    // entries would still point into the original.
    table_fixture(const table_fixture&) = delete;
    table_fixture& operator=(const table_fixture&) = delete;

    const resource_table& table() const { return m_table; }

private:
    // deques: the entries keep pointers into these
    std::deque<std::string> m_paths;
    std::deque<std::string> m_packed;
    std::deque<std::vector<sha256_digest>> m_digests;
    std::vector<resource_entry> m_entries;
    resource_table m_table;
};

}  // namespace hottelune::core::test_support
