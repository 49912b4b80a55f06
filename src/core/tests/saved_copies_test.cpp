// SPDX-License-Identifier: MIT
#include "core/saved_copies.hpp"
#include "scratch_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace hottelune::core {
namespace {

using testing::read_file;
using testing::scratch_folder;

namespace fsys = std::filesystem;

// Milliseconds in one day (24 × 60 × 60 × 1000 = 86,400,000). The tests step back by whole days to
// place versions on earlier calendar days, which the pruning tests depend on.
constexpr std::int64_t day = 24LL * 60 * 60 * 1000;
constexpr std::int64_t noon = 1'797'249'600'000;  // 2026-12-14 12:00 UTC

// Writes the bytes exactly and truncates any earlier content, so a test can put damaged or
// hand-written copy files in place behind saved_copies. The stream is a temporary, so it is closed
// at the end of the statement and the file is whole before the next line reads it.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sorting makes comparisons against expected vectors independent of directory order. The
// non-throwing iterator swallows errors, so a missing or unreadable folder gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fsys::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The real system calls, except the one named `step`, which fails with `error`. A failing
/// write first writes half of what it was given, as a disk that fills up mid-way does.
struct failing_file_system {
    // The name of the one call to break: "create", "write", "sync", "close" or "rename". Any other
    // name leaves every call real.
    std::string step;
    // The errno value reported by the broken call. The tests then look for its strerror text in
    // the returned error.
    int error;
    // Starts as the real call table, and the constructor overwrites only the member that step
    // names.
    file_system fs = posix_file_system();

    failing_file_system(std::string failing_step, int failing_error)
        : step(std::move(failing_step)), error(failing_error) {
        // The lambdas below capture this, so fs is used only while this object lives; the tests
        // build it in place and never copy it. The real table is captured by copy, so its write
        // and close stay reachable after the constructor returns.
        const file_system& real = posix_file_system();
        if (step == "create") {
            fs.create_exclusive = [this](const std::string&) { return fail_now(); };
        } else if (step == "write") {
            fs.write = [this, real](int fd, const char* data, std::size_t size) -> ssize_t {
                // A write of more than one byte really writes the first half and reports that
                // partial count. If the caller retries with the rest, each retry halves again
                // until a one-byte call fails. For 256 KiB that is 128 KiB, then 64 KiB, and so
                // on.
                if (size > 1) return real.write(fd, data, size / 2);
                return fail_now();
            };
        } else if (step == "sync") {
            fs.sync = [this](int) { return fail_now(); };
        } else if (step == "close") {
            // The descriptor is really closed before failure is reported, so nothing stays open
            // while the caller still sees an error from close.
            fs.close = [this, real](int fd) {
                real.close(fd);
                return fail_now();
            };
        } else if (step == "rename") {
            fs.rename = [this](const std::string&, const std::string&) { return fail_now(); };
        }
    }
    // Sets errno before returning -1, as a failing POSIX call does, so the code under test finds
    // the error where it looks after a real failure.
    int fail_now() const {
        errno = error;
        return -1;
    }
};

// Two replacements in a row: the second overwrites the first, and only a.json is left, so the
// temporary file used for the write does not remain.
TEST(ReplaceFile, WritesTheNewContentAndLeavesNoTemporaryFile) {
    scratch_folder folder;
    ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[1]"));
    ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[1,2]"));
    EXPECT_EQ(read_file(folder.path() + "/a.json"), "[1,2]");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a.json"});
}

TEST(ReplaceFile, AFailureAtAnyStepLeavesTheOldFileWholeAndNoTemporaryFile) {
    // Large enough that the halving write fails only after several partial writes have put data in
    // the temporary file.
    const std::string big(256 * 1024, 'x');  // several writes, cut half-way by a full disk
    struct failing_case {
        const char* step;
        int error;
    };
    for (const auto& [step, error] :
         {failing_case{"create", EROFS}, failing_case{"create", EACCES}, failing_case{"write", ENOSPC},
          failing_case{"write", EIO}, failing_case{"sync", ENOSPC}, failing_case{"close", EIO},
          failing_case{"rename", EROFS}}) {
        SCOPED_TRACE(std::string(step) + " " + std::strerror(error));
        scratch_folder folder;
        // This first write uses the real calls. Its content is what every failing case below must
        // leave intact.
        ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[\"last good\"]"));
        const failing_file_system failing(step, error);
        const status written = replace_file(failing.fs, folder.path(), "a.json", big);
        ASSERT_FALSE(written);
        // The injected errno must show through in the message as the system's own text for it.
        EXPECT_NE(written.error().find(std::strerror(error)), std::string::npos) << written.error();
        EXPECT_EQ(read_file(folder.path() + "/a.json"), "[\"last good\"]");
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a.json"});
    }
}

TEST(ReplaceFile, ALeftoverTemporaryFileOfAnInterruptedWriteIsReplaced) {
    scratch_folder folder;
    ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[1]"));
    // A process killed between writing and renaming leaves this behind, possibly longer.
    write_file(folder.path() + "/" + temporary_name("a.json"), std::string(5000, '#'));
    ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[2]"));
    EXPECT_EQ(read_file(folder.path() + "/a.json"), "[2]");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a.json"});
}

TEST(ReplaceFile, ReplacesASymbolicLinkPlantedAsTheTemporaryFileWithoutWritingThroughIt) {
    scratch_folder folder;
    write_file(folder.path() + "/elsewhere", "untouched");
    // temporary_name gives the name replace_file writes to first. Here that name is a link to
    // another file.
    fsys::create_symlink(folder.path() + "/elsewhere", folder.path() + "/" + temporary_name("a.json"));
    ASSERT_TRUE(replace_file(posix_file_system(), folder.path(), "a.json", "[1]"));
    // elsewhere still reads "untouched", so the write did not go through the link. Afterwards
    // a.json holds the new text and no temporary name is left.
    EXPECT_EQ(read_file(folder.path() + "/elsewhere"), "untouched");
    EXPECT_EQ(read_file(folder.path() + "/a.json"), "[1]");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.json", "elsewhere"}));
}

// The limit is inclusive: a 7-byte file reads with limit 7 and fails with 6, so a longer file is
// refused rather than cut. A link, a named pipe and a missing path all fail.
TEST(ReadFile, ReadsARegularFileUpToItsLimitAndNeverThroughALink) {
    scratch_folder folder;
    write_file(folder.path() + "/a.json", "[1,2,3]");
    fsys::create_symlink(folder.path() + "/a.json", folder.path() + "/link.json");
    ::mkfifo((folder.path() + "/pipe").c_str(), 0600);
    EXPECT_EQ(read_file(posix_file_system(), folder.path() + "/a.json", 7).value(), "[1,2,3]");
    EXPECT_FALSE(read_file(posix_file_system(), folder.path() + "/a.json", 6));
    EXPECT_FALSE(read_file(posix_file_system(), folder.path() + "/link.json", 100));
    EXPECT_FALSE(read_file(posix_file_system(), folder.path() + "/pipe", 100));
    EXPECT_FALSE(read_file(posix_file_system(), folder.path() + "/absent", 100));
}

// Each test gets a fresh scratch folder. root() names a subfolder the tests never create
// themselves, so saved_copies makes it when it saves.
class SavedCopies : public ::testing::Test {
protected:
    scratch_folder m_folder;
    std::string root() const { return m_folder.path() + "/saved"; }
};

// With the folder not even created, load gives no copy and no text is listed as set aside.
TEST_F(SavedCopies, NothingSavedLoadsAsNone) {
    saved_copies copies(root());
    EXPECT_FALSE(copies.load(saved_groups_key, noon).copy);
    EXPECT_TRUE(copies.set_aside_items().empty());
}

TEST_F(SavedCopies, ASavedValueLoadsBackWithItsRevisionAndTime) {
    saved_copies copies(root());
    const std::string groups = R"([{"id":"g1","name":"Famille","createdAt":1,"participants":[]}])";
    // The revision and time given here are what load must return, not values made up by the store.
    ASSERT_TRUE(copies.save(saved_groups_key, 7, groups, noon));
    const auto copy = copies.load(saved_groups_key, noon).copy;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, groups);  // member order kept
    EXPECT_EQ(copy->revision, 7);
    EXPECT_EQ(copy->saved_at, noon);
}

// The token sits at the top level, nested inside another member, or under a differently cased or
// plural name. Each form must read back as name then email only, and the token's text must appear
// nowhere in the file on disk.
TEST_F(SavedCopies, OfTheOrganizerOnlyItsNameAndAddressAreWrittenOrReadBack) {
    saved_copies copies(root());
    for (const char* organizer :
         {R"({"name":"Léa","email":"lea@example.org","token":"s3cr3t"})",
          R"({"session":{"token":"s3cr3t"},"name":"Léa","email":"lea@example.org"})",
          R"({"Token":"s3cr3t","tokens":["s3cr3t"],"email":"lea@example.org","name":"Léa"})"}) {
        SCOPED_TRACE(organizer);
        ASSERT_TRUE(copies.save(saved_organizer_key, 1, organizer, noon));
        EXPECT_EQ(copies.load(saved_organizer_key, noon).copy->text,
                  R"({"name":"Léa","email":"lea@example.org"})");
        EXPECT_EQ(read_file(root() + "/organizer.json").find("s3cr3t"), std::string::npos);
    }
    // JSON null is an accepted organizer value and reads back as "null".
    ASSERT_TRUE(copies.save(saved_organizer_key, 2, "null", noon));
    EXPECT_EQ(copies.load(saved_organizer_key, noon).copy->text, "null");
    // A copy written by hand with more members gives back the same two.
    write_file(root() + "/organizer.json",
               R"({"format":"hottelune-saved-copy","version":1,"key":"hottelune.organizer","revision":3,)"
               R"("savedAt":1,"value":{"name":"Léa","email":"lea@example.org","token":"s3cr3t"}})");
    EXPECT_EQ(copies.load(saved_organizer_key, noon).copy->text,
              R"({"name":"Léa","email":"lea@example.org"})");
    // A value with a name but no email is refused, so both members are required.
    EXPECT_FALSE(copies.save(saved_organizer_key, 4, R"({"name":"Léa"})", noon));
}

// The refused texts are an object for groups, truncated JSON, an array for the organizer, an
// unknown key, a non-string name, and an unpaired surrogate escape. After all of them, revision 1
// is still current.
TEST_F(SavedCopies, RefusesUnknownKeysAndValuesOfTheWrongShapeWithoutTouchingTheCopy) {
    saved_copies copies(root());
    ASSERT_TRUE(copies.save(saved_groups_key, 1, "[]", noon));
    struct refused_case {
        std::string_view key;
        const char* text;
    };
    for (const auto& [key, text] :
         {refused_case{saved_groups_key, "{}"}, refused_case{saved_groups_key, "[1,"},
          refused_case{saved_organizer_key, "[]"}, refused_case{"hottelune.device", "\"x\""},
          refused_case{saved_organizer_key, R"({"name":1,"email":"a@b.fr"})"},
          refused_case{saved_groups_key, R"(["\ud800"])"}}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(copies.save(key, 2, text, noon + 1));
    }
    EXPECT_EQ(copies.load(saved_groups_key, noon).copy->revision, 1);
}

TEST_F(SavedCopies, AFullDiskOrAReadOnlyFolderNeverDamagesTheLastGoodCopy) {
    // The errors are those of a full disk or a read-only folder. Close is not among the broken
    // steps here.
    for (const auto& [step, error] : {std::pair{"create", EROFS}, std::pair{"write", ENOSPC},
                                      std::pair{"sync", ENOSPC}, std::pair{"rename", EACCES}}) {
        SCOPED_TRACE(step);
        scratch_folder folder;
        const std::string where = folder.path() + "/saved";
        // good and broken share one folder, and only broken goes through the failing calls.
        saved_copies good(where);
        ASSERT_TRUE(good.save(saved_groups_key, 1, R"([{"name":"Famille"}])", noon));
        const std::string before = read_file(where + "/groups.json");

        const failing_file_system failing(step, error);
        saved_copies broken(where, failing.fs);
        // A 100,002-byte value, so the broken write fails only after partial writes.
        const status saved = broken.save(saved_groups_key, 2, "[" + std::string(100000, ' ') + "]", noon + 1);
        EXPECT_FALSE(saved);
        EXPECT_EQ(read_file(where + "/groups.json"), before);
        // A fresh saved_copies reads the old value, which shows what survived is on disk and not
        // only in memory.
        EXPECT_EQ(saved_copies(where).load(saved_groups_key, noon).copy->text, R"([{"name":"Famille"}])");
        // Once the disk has room again, saving works as before.
        EXPECT_TRUE(saved_copies(where).save(saved_groups_key, 3, "[]", noon + 2));
    }
}

// A regular file named blocked stands where a folder is needed, so creating the folder fails. The
// message is checked for its French wording.
TEST_F(SavedCopies, AFolderThatCannotBeCreatedIsReportedInFrench) {
    write_file(m_folder.path() + "/blocked", "a file where the folder should be");
    saved_copies copies(m_folder.path() + "/blocked/saved");
    const status saved = copies.save(saved_groups_key, 1, "[]", noon);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("impossible de créer le dossier"), std::string::npos) << saved.error();
}

// Three saves leave revisions 1 and 2 as versions and 3 as current. Each damaged current file must
// fall back to the newest version, revision 2.
TEST_F(SavedCopies, ADamagedCurrentCopyFallsBackToTheNewestReadableVersionAndIsSetAside) {
    saved_copies copies(root());
    ASSERT_TRUE(copies.save(saved_groups_key, 1, R"(["un"])", noon));
    ASSERT_TRUE(copies.save(saved_groups_key, 2, R"(["deux"])", noon + 1));
    ASSERT_TRUE(copies.save(saved_groups_key, 3, R"(["trois"])", noon + 2));
    const std::string whole = read_file(root() + "/groups.json");
    for (const std::string& damage :
         {whole.substr(0, whole.size() / 2), std::string("\x00\xff garbage", 10), std::string()}) {
        write_file(root() + "/groups.json", damage);
        const auto copy = copies.load(saved_groups_key, noon + 3).copy;
        ASSERT_TRUE(copy);
        // The version kept when the third copy replaced the second.
        EXPECT_EQ(copy->text, R"(["deux"])");
        EXPECT_EQ(copy->revision, 2);
    }
    const auto aside = copies.set_aside_items();
    // Each damaged file is set aside as it is found.
    ASSERT_EQ(aside.size(), 3U);  // the half file, the garbage and the empty file, once each
    // The items hold the damaged text itself, not a name or summary of it.
    EXPECT_TRUE(std::any_of(aside.begin(), aside.end(), [&](const set_aside_item& item) {
        return item.text == whole.substr(0, whole.size() / 2);
    }));
}

TEST_F(SavedCopies, ACopyNestedDeeperThanAnyValueIsNeitherWrittenNorReadButSetAside) {
    // Printing a value recurses once per level: 100,000 levels overflow the reading thread.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    saved_copies copies(root());
    ASSERT_TRUE(copies.save(saved_groups_key, 1, R"(["kept"])", noon));
    // The deep value is refused both by a direct save and through the page's command arguments.
    EXPECT_FALSE(copies.save(saved_groups_key, 2, deep, noon + 1));
    EXPECT_FALSE(write_saved_copy(
        copies, nlohmann::json{{"key", saved_groups_key}, {"revision", 3}, {"text", deep}}, noon + 1));
    // This save turns ["kept"] into a version. The deep file written next replaces the current
    // copy behind the store's back, so ["kept"] is the newest readable version.
    ASSERT_TRUE(copies.save(saved_groups_key, 4, R"(["newer"])", noon + 2));

    // Every member is valid except the value, which is 100,000 levels deep.
    const std::string hostile =
        R"({"format":"hottelune-saved-copy","version":1,"key":"hottelune.groups","revision":9,"savedAt":1,"value":)" +
        deep + "}";
    write_file(root() + "/groups.json", hostile);
    const auto copy = copies.load(saved_groups_key, noon + 3).copy;
    ASSERT_TRUE(copy);
    // The version the newer copy replaced; the hostile text is kept for the user, unread.
    EXPECT_EQ(copy->text, R"(["kept"])");
    ASSERT_EQ(copies.set_aside_items().size(), 1U);
    // The text set aside is the whole file, byte for byte.
    EXPECT_EQ(copies.set_aside_items()[0].text, hostile);
}

/// A copy file of the groups, as written by the host, with its members given as JSON texts.
std::string copy_file(const std::string& version, const std::string& revision, const std::string& value) {
    // Members are pasted in as raw JSON text, so a test can give a version as a string or a
    // revision no integer type holds.
    return R"({"format":"hottelune-saved-copy","version":)" + version +
           R"(,"key":"hottelune.groups","revision":)" + revision + R"(,"savedAt":1,"value":)" + value + "}";
}

TEST_F(SavedCopies, ACopyOfAnotherVersionOrAnImpossibleRevisionIsSetAsideAndTheLastGoodVersionTaken) {
    const struct {
        const char* fault;
        std::string text;
    } cases[] = {
        {"version 99", copy_file("99", "10", R"(["autre"])")},
        {"version 0", copy_file("0", "10", R"(["autre"])")},
        {"version as text", copy_file(R"("1")", "10", R"(["autre"])")},
        {"negative revision", copy_file("1", "-1", R"(["autre"])")},
        {"revision 2^64 - 1", copy_file("1", "18446744073709551615", R"(["autre"])")},
        {"revision 2^53", copy_file("1", "9007199254740992", R"(["autre"])")},
        {"revision as a fraction", copy_file("1", "1.5", R"(["autre"])")},
        {"larger than any copy", copy_file("1", "10", "[\"" + std::string(max_copy_bytes, 'x') + "\"]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        scratch_folder folder;
        // The copies live at the scratch root here, so texts set aside land in folder/set-aside.
        saved_copies copies(folder.path());
        // After these two saves, ["bon"] at revision 1 is the only version. The faulty file then
        // replaces the current copy, so revision 1 is the expected fallback.
        ASSERT_TRUE(copies.save(saved_groups_key, 1, R"(["bon"])", noon));
        ASSERT_TRUE(copies.save(saved_groups_key, 2, R"(["meilleur"])", noon + 1));
        write_file(folder.path() + "/groups.json", c.text);
        const loaded_copy loaded = copies.load(saved_groups_key, noon + 2);
        // current_unreadable reports that the current file was refused and set aside.
        EXPECT_TRUE(loaded.current_unreadable);
        ASSERT_TRUE(loaded.copy);
        EXPECT_EQ(loaded.copy->text, R"(["bon"])");
        EXPECT_EQ(loaded.copy->revision, 1);
        // Kept for the user, unread when it is too large to be read at all.
        EXPECT_EQ(names_in(folder.path() + "/set-aside").size(), 1U);
        // The oversized current file is either gone or no longer larger than max_copy_bytes.
        EXPECT_FALSE(fsys::exists(folder.path() + "/groups.json") &&
                     read_file(folder.path() + "/groups.json").size() > max_copy_bytes);
    }
    // The largest revision the page can count is a revision like any other.
    scratch_folder folder;
    // The value 9007199254740991 is 2^53 − 1. The cases above refuse 2^53, so this pins
    // max_revision from both sides.
    write_file(folder.path() + "/groups.json", copy_file("1", "9007199254740991", "[]"));
    EXPECT_EQ(saved_copies(folder.path()).load(saved_groups_key, noon).copy->revision, max_revision);
}

// The revisions arrive as parsed JSON numbers: negative, unsigned 64-bit, 2^53, and fractional.
// Each is refused, as is a direct save with -1, and revision 3 stays current.
TEST_F(SavedCopies, WritesWithANegativeOrOverflowingRevisionAreRefused) {
    saved_copies copies(root());
    ASSERT_TRUE(copies.save(saved_groups_key, 3, "[]", noon));
    for (const char* revision : {"-1", "18446744073709551615", "9007199254740992", "2.5"}) {
        SCOPED_TRACE(revision);
        const auto args = nlohmann::json::parse(
            std::string(R"({"key":"hottelune.groups","text":"[1]","revision":)") + revision + "}");
        EXPECT_FALSE(write_saved_copy(copies, args, noon + 1));
    }
    EXPECT_FALSE(copies.save(saved_groups_key, -1, "[1]", noon + 1));
    EXPECT_EQ(copies.load(saved_groups_key, noon).copy->revision, 3);
}

// Links are placed in every spot the store writes to. versions and set-aside become links to a
// folder, while organizer.json and the groups temporary file become links to a file.
TEST_F(SavedCopies, LinksPlantedInTheFolderAreRemovedOnceAndNeverWrittenThroughOrRead) {
    const std::string elsewhere = m_folder.path() + "/elsewhere";
    fsys::create_directories(elsewhere);
    write_file(elsewhere + "/secret", "not for the page");
    saved_copies copies(root());
    ASSERT_TRUE(copies.save(saved_groups_key, 1, R"(["un"])", noon));
    // The real versions folder must go before a link can take its name.
    fsys::remove_all(root() + "/versions");
    fsys::create_directory_symlink(elsewhere, root() + "/versions");
    fsys::create_directory_symlink(elsewhere, root() + "/set-aside");
    fsys::create_symlink(elsewhere + "/secret", root() + "/organizer.json");
    fsys::create_symlink(elsewhere + "/secret", root() + "/" + temporary_name("groups.json"));

    // Returns the names it removed. They are sorted because the comparison does not rely on their
    // order.
    auto removed = copies.remove_planted_links();
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed,
              (std::vector<std::string>{".groups.json.tmp", "organizer.json", "set-aside", "versions"}));
    // A second call finds nothing left, so the first call removed the links rather than only
    // reporting them.
    EXPECT_TRUE(copies.remove_planted_links().empty());

    ASSERT_TRUE(copies.save(saved_groups_key, 2, R"(["deux"])", noon + 1));
    ASSERT_TRUE(copies.set_aside(saved_groups_key, "[{", noon + 1));
    // elsewhere holds only secret, with unchanged text, so neither the save nor set_aside wrote
    // through a link.
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"secret"});
    EXPECT_EQ(read_file(elsewhere + "/secret"), "not for the page");
    // The versions folder made again holds the one version created by the save of revision 2.
    EXPECT_EQ(names_in(root() + "/versions").size(), 1U);
    EXPECT_FALSE(copies.load(saved_organizer_key, noon).copy);

    // Links planted while the host runs are not followed either: a planted current copy is never
    // read, and a folder made a link again is made a folder again by the next save.
    fsys::create_symlink(elsewhere + "/secret", root() + "/organizer.json");
    // A link planted after the cleanup is still not read: load gives no copy rather than the
    // secret's text.
    const loaded_copy organizer = copies.load(saved_organizer_key, noon + 2);
    EXPECT_FALSE(organizer.copy);
    fsys::remove_all(root() + "/versions");
    fsys::create_directory_symlink(elsewhere, root() + "/versions");
    ASSERT_TRUE(copies.save(saved_groups_key, 3, R"(["trois"])", noon + 3));
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"secret"});
    // symlink_status does not follow links, so this checks that versions is a real folder again
    // and not the link.
    EXPECT_TRUE(fsys::is_directory(fsys::symlink_status(root() + "/versions")));
    // No set-aside text came from the linked file.
    for (const auto& item : copies.set_aside_items()) EXPECT_NE(item.text, "not for the page");
}

// Each text is quarter − 10 bytes, so four fit within max_set_aside_bytes and each further one
// forces the oldest out.
TEST_F(SavedCopies, TheTextsSetAsideKeepWithinTheirSizeTheNewestFirst) {
    saved_copies copies(root());
    const std::size_t quarter = max_set_aside_bytes / 4;
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'f'; ++c) {
        const auto kept = copies.set_aside(saved_groups_key, std::string(quarter - 10, c), noon);
        ASSERT_TRUE(kept);
        names.push_back(kept.value());
        // Told apart by their times, as texts set aside on different days are.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1'000'000 + c), 0}};
        ::utimensat(AT_FDCWD, (root() + "/set-aside/" + kept.value()).c_str(), times, 0);
    }
    // Each new text pruned the oldest: the four newest remain, and all are sent to the page.
    const auto items = copies.set_aside_items();
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items.front().text.front(), 'f');
    EXPECT_EQ(items.back().text.front(), 'c');
    EXPECT_EQ(names_in(root() + "/set-aside").size(), 4U);
    // A text larger than all of them together is kept alone.
    ASSERT_TRUE(copies.set_aside(saved_groups_key, std::string(max_set_aside_bytes - 1, 'z'), noon));
    EXPECT_EQ(copies.set_aside_items().size(), 1U);
    // A text over max_copy_bytes is refused outright instead of being kept.
    EXPECT_FALSE(copies.set_aside(saved_groups_key, std::string(max_copy_bytes + 1, 'y'), noon));
}

// 25 saves replace 24 copies, but only kept_latest_versions versions remain, all from the same
// day.
TEST_F(SavedCopies, EveryReplacedCopyBecomesAVersionAndOldOnesArePruned) {
    saved_copies copies(root());
    for (int n = 0; n < 25; ++n)
        ASSERT_TRUE(copies.save(saved_groups_key, n, "[" + std::to_string(n) + "]", noon + n));
    EXPECT_EQ(names_in(root() + "/versions").size(), kept_latest_versions);
    // A copy from a week ago is still there as the last one of its day.
    saved_copies other(m_folder.path() + "/other");
    // In the second folder, two saves a week ago, then fifteen today. The week-old day keeps its
    // last version beside the latest ones.
    ASSERT_TRUE(other.save(saved_groups_key, 1, "[\"old\"]", noon - 7 * day));
    ASSERT_TRUE(other.save(saved_groups_key, 2, "[\"new\"]", noon - 7 * day + 10));
    for (int n = 0; n < 15; ++n) ASSERT_TRUE(other.save(saved_groups_key, 3 + n, "[]", noon + n));
    const auto kept = names_in(m_folder.path() + "/other/versions");
    EXPECT_EQ(kept.size(), kept_latest_versions + 1);
    // Sorted by name, the week-old version comes first. It is the one named for the later time of
    // that day.
    EXPECT_EQ(kept.front(), "groups-" + std::to_string(noon - 7 * day + 10) + ".json");
}

// versions_to_remove works only on names and the current time. Names it cannot read as a time,
// such as groups-notatime.json, are not listed for removal.
TEST(VersionsToRemove, KeepsTheLatestAndTheLastOfEachOfTheLastThirtyDays) {
    const auto name = [](std::int64_t ms) { return "groups-" + std::to_string(ms) + ".json"; };
    std::vector<std::string> names;
    for (int n = 0; n < 12; ++n) names.push_back(name(noon + n));                      // today: 12 versions
    names.push_back(name(noon - day));                                                 // yesterday, first
    names.push_back(name(noon - day + 5));                                             // yesterday, last
    names.push_back(name(noon - 29 * day));                                            // 29 days ago
    names.push_back(name(noon - 31 * day));                                            // 31 days ago
    names.push_back("groups-notatime.json");                                           // not a version name
    // The same time as noon + 3 with a "-2" suffix counts as a separate version of today, which
    // makes 13.
    names.push_back(name(noon + 3).substr(0, name(noon + 3).size() - 5) + "-2.json");  // same time, second
    const auto removed = versions_to_remove(names, noon + 20);
    // 13 versions today: the 10 newest stay, the 3 oldest of today go, as the first of yesterday.
    std::vector<std::string> expected{name(noon), name(noon + 1), name(noon + 2), name(noon - day),
                                      name(noon - 31 * day)};
    std::vector<std::string> sorted = removed;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

// The same text set aside twice, at different times, gets the same name, so it is stored once. A
// key outside the known ones, here shaped like a path, is refused.
TEST_F(SavedCopies, SetAsideKeepsEachTextOnceAndListsItNewestFirst) {
    saved_copies copies(root());
    const auto first = copies.set_aside(saved_groups_key, "[{\"id\":\"g1\",\"name\":\"Famil", noon);
    const auto again = copies.set_aside(saved_groups_key, "[{\"id\":\"g1\",\"name\":\"Famil", noon + 5);
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(first.value(), again.value());
    ASSERT_TRUE(copies.set_aside(saved_groups_key, "autre", noon));
    const auto items = copies.set_aside_items();
    ASSERT_EQ(items.size(), 2U);
    // rfind with start 0 returns 0 only when the name begins with "groups-", so this is a prefix
    // check.
    EXPECT_EQ(items[0].name.rfind("groups-", 0), 0U);
    EXPECT_FALSE(copies.set_aside("../../etc/passwd", "x", noon));
}

TEST_F(SavedCopies, TheCommandsCheckTheirArgumentsAndAnswerTheCopiesAndTheSetAsideTexts) {
    saved_copies copies(root());
    using json = nlohmann::json;
    // Refused in turn: no members, no revision, a revision given as a string, and a text given as
    // an array instead of a string.
    for (const char* args : {R"({})", R"({"key":"hottelune.groups","text":"[]"})",
                             R"({"key":"hottelune.groups","revision":"1","text":"[]"})",
                             R"({"key":"hottelune.groups","revision":1,"text":[]})"}) {
        SCOPED_TRACE(args);
        EXPECT_FALSE(write_saved_copy(copies, json::parse(args), noon));
    }
    // The text lists b before a. The answer below must echo it with that order kept.
    ASSERT_TRUE(write_saved_copy(
        copies, json::parse(R"({"key":"hottelune.groups","revision":4,"text":"[{\"b\":1,\"a\":2}]"})"),
        noon));
    ASSERT_TRUE(write_set_aside(copies, json::parse(R"({"key":"hottelune.groups","text":"[{"})"), noon));
    const auto read = read_saved_copies(copies, noon);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value()["unreadable"].dump(), "[]");
    EXPECT_EQ(read.value()["replacedLinks"].dump(), "[]");
    const std::string name = read.value()["setAside"][0]["name"];
    // The copies answer has one entry per saved key, and a key never saved gets null.
    EXPECT_EQ(
        read.value()["copies"].dump(),
        R"({"hottelune.groups":{"revision":4,"savedAt":1797249600000,"text":"[{\"b\":1,\"a\":2}]"},"hottelune.organizer":null})");
    EXPECT_EQ(read.value()["setAside"][0]["text"], "[{");
}

// Reads the page's stored-keys source at HOTTELUNE_INTERFACE_STORED_KEYS. It checks the two key
// constants and the MIRRORED_KEYS list against saved_keys, in order.
TEST(SavedCopyKeys, AreTheInterfacesMirroredKeysInItsOrder) {
    const std::string source = read_file(HOTTELUNE_INTERFACE_STORED_KEYS);
    std::map<std::string, std::string> keys;
    // Matches export const NAME = "value"; lines and collects a map from each name to its value.
    const std::regex key(R"re(export const ([A-Z_]+) = "([^"]*)";)re");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), key); it != std::sregex_iterator();
         ++it) {
        keys[(*it)[1]] = (*it)[2];
    }
    EXPECT_EQ(keys["GROUPS_KEY"], saved_groups_key) << "in " << HOTTELUNE_INTERFACE_STORED_KEYS;
    EXPECT_EQ(keys["ORGANIZER_KEY"], saved_organizer_key) << "in " << HOTTELUNE_INTERFACE_STORED_KEYS;

    std::smatch list;
    // Captures the text between the brackets of the MIRRORED_KEYS array.
    ASSERT_TRUE(std::regex_search(source, list, std::regex(R"(export const MIRRORED_KEYS = \[([^\]]*)\])")))
        << "no MIRRORED_KEYS in " << HOTTELUNE_INTERFACE_STORED_KEYS;
    std::vector<std::string> mirrored;
    const std::string items = list[1];
    const std::regex name(R"([A-Z_]+)");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), name); it != std::sregex_iterator();
         ++it) {
        // Each name in the list must be one of the constants found above. Otherwise it could not
        // be turned into a key to compare.
        ASSERT_TRUE(keys.contains((*it)[0]))
            << "MIRRORED_KEYS names " << (*it)[0] << ", not a key of the file";
        mirrored.push_back(keys[(*it)[0]]);
    }
    EXPECT_EQ(mirrored, std::vector<std::string>(saved_keys.begin(), saved_keys.end()));
}

}  // namespace
}  // namespace hottelune::core
