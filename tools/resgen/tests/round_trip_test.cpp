// SPDX-License-Identifier: MIT
// Every file of a directory comes back from its generated table byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/resource_table.hpp"
#include "html_scripts.hpp"
#include "pack.hpp"

namespace hottelune::generated {
// Both tables are emitted by resgen under these function names.
const core::resource_table& fixture_resources();
const core::resource_table& interface_resources();
}  // namespace hottelune::generated

namespace hottelune::resgen {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Applies the same filter pack_directory documents (regular files, names not starting "._"). It
// then checks that each file's entry expands to identical bytes and that its digests equal the
// SHA-256 of each inline script, in order, for names ending ".html".
void expect_round_trip(const core::resource_table& table, const fs::path& root) {
    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.path().filename().string().starts_with("._")) continue;
        // generic_string gives "/" separators, the form the table keys use.
        const std::string path = item.path().lexically_relative(root).generic_string();
        on_disk.insert(path);
        const core::resource_entry* entry = table.find(path);
        // An ASSERT inside this void helper returns only from the helper, so files after a missing
        // entry go unchecked.
        ASSERT_NE(entry, nullptr) << path;
        auto bytes = core::expand(*entry);
        ASSERT_TRUE(bytes.ok()) << path;
        const std::string original = read_file(item.path());
        EXPECT_TRUE(bytes.value() == original) << path;
        std::vector<core::sha256_digest> digests;
        if (path.ends_with(".html")) {
            for (std::string_view script : inline_scripts(original)) digests.push_back(sha256(script));
        }
        EXPECT_EQ(
            std::vector<core::sha256_digest>(entry->script_digests.begin(), entry->script_digests.end()),
            digests)
            << path;
    }
    // Comparing both sets also fails when the table holds entries with no file on disk.
    std::set<std::string> in_table;
    for (const core::resource_entry& entry : table.entries()) in_table.insert(std::string(entry.path));
    EXPECT_EQ(in_table, on_disk);
}

TEST(round_trip, fixture_with_awkward_names) {
    expect_round_trip(generated::fixture_resources(), FIXTURE_DIR);
    const core::resource_table& table = generated::fixture_resources();
    EXPECT_EQ(table.find("._index.html"), nullptr);
    EXPECT_EQ(table.find("assets/._index.js"), nullptr);
    ASSERT_NE(table.find("index.html"), nullptr);
    // The fixture's index.html is expected to hold two inline scripts.
    EXPECT_EQ(table.find("index.html")->script_digests.size(), 2u);
    // A name with a space and non-ASCII UTF-8 bytes must survive packing unchanged.
    ASSERT_NE(table.find("espace \xC3\xA9.txt"), nullptr);
    EXPECT_EQ(table.find("empty.txt")->size, 0u);
}

TEST(round_trip, interface_build_output) {
    expect_round_trip(generated::interface_resources(), INTERFACE_OUT);
    const core::resource_table& table = generated::interface_resources();
    ASSERT_NE(table.find("index.html"), nullptr);
    // Only a lower bound, since the interface build output's script count is not fixed here.
    EXPECT_GE(table.find("index.html")->script_digests.size(), 1u);
}

TEST(pack_directory, refuses_a_missing_directory) {
    auto packed = pack_directory(fs::path(FIXTURE_DIR) / "no-such-folder");
    ASSERT_FALSE(packed.ok());
    // The error must name the path that was not found.
    EXPECT_NE(packed.error().find("no-such-folder"), std::string::npos);
}

}  // namespace
}  // namespace hottelune::resgen
