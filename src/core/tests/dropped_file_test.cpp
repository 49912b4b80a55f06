// SPDX-License-Identifier: MIT
#include "core/dropped_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace hottelune::core {
namespace {

// Fixture whose directory name combines the run's random seed and the test name, so no two tests
// share a directory. create_directories does not fail if the directory already exists.
class DroppedFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("hottelune-drop-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Writes the bytes as they are and returns the full path, ready to pass to offer.
    std::string file_with(const std::string& name, const std::string& bytes) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path m_dir;
};

// Taking from a slot that was never offered a file succeeds with JSON null rather than an error.
TEST_F(DroppedFile, AnswersNullWhenNothingWasDropped) {
    dropped_file_slot slot;
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken.value().is_null());
}

// The size counts bytes, so the content's 2 + 2 + 17 bytes give 21. The uppercase ".CSV" extension
// is still read. After one take the slot is empty again, so the second take answers null.
TEST_F(DroppedFile, GivesAListFileOnceAsBase64) {
    dropped_file_slot slot;
    slot.offer(file_with("Invités.CSV", "Zo\xC3\xA9;zoe@example.com\n"));
    auto taken = slot.take();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value().dump(),
              R"({"name":"Invités.CSV","size":21,"content":"Wm/DqTt6b2VAZXhhbXBsZS5jb20K"})");
    auto again = slot.take();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.value().is_null());
}

// A file with a non-list extension, with ".csv" that is not its last extension, with no extension,
// or one byte over max_bytes is described by name and size but given null content. A ".tsv" file
// of exactly max_bytes is still read, so the limit is inclusive.
TEST_F(DroppedFile, NamesButNeverReadsOtherFilesOrFilesOverTheLimit) {
    struct drop_case {
        const char* name;
        std::size_t size;
    };
    const drop_case cases[] = {
        {"page.html", 10},
        {"liste.csv.html", 10},
        {"liste", 10},
        {"liste.csv", dropped_file_slot::max_bytes + 1},
    };
    for (const auto& c : cases) {
        dropped_file_slot slot;
        slot.offer(file_with(c.name, std::string(c.size, 'x')));
        auto taken = slot.take();
        ASSERT_TRUE(taken) << c.name;
        EXPECT_EQ(taken.value()["name"], c.name);
        EXPECT_EQ(taken.value()["size"], c.size);
        EXPECT_TRUE(taken.value()["content"].is_null()) << c.name;
    }
    dropped_file_slot slot;
    slot.offer(file_with("pile.tsv", std::string(dropped_file_slot::max_bytes, 'x')));
    auto at_limit = slot.take();
    ASSERT_TRUE(at_limit);
    EXPECT_TRUE(at_limit.value()["content"].is_string());
}

// offer does not read the file, so the failure appears only at take. The message names the file by
// its last path component, not by its full path.
TEST_F(DroppedFile, FailsInFrenchWhenTheFileIsGone) {
    dropped_file_slot slot;
    slot.offer((m_dir / "parti.csv").string());
    auto taken = slot.take();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Impossible de lire le fichier déposé parti.csv.");
}

}  // namespace
}  // namespace hottelune::core
