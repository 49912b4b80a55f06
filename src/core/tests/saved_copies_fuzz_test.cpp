// SPDX-License-Identifier: MIT
// The durable copy's reader fed random and mutated copy files for a bounded time: whatever the
// file holds, reading never fails, never hands the page a value that is not a whole copy, and
// never gives less than the last good version kept beside it. A few seconds in the test command;
// HOTTELUNE_FUZZ_SECONDS asks for longer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/json_depth.hpp"
#include "core/saved_copies.hpp"
#include "scratch_folder.hpp"

namespace hottelune::core {
namespace {

using testing::scratch_folder;

namespace fsys = std::filesystem;
using json = nlohmann::json;

constexpr std::int64_t noon = 1'797'249'600'000;

std::chrono::steady_clock::duration fuzz_time() {
    const char* asked = std::getenv("HOTTELUNE_FUZZ_SECONDS");
    const double seconds = asked != nullptr ? std::atof(asked) : 0;
    return std::chrono::milliseconds(seconds > 0 ? static_cast<long>(seconds * 1000) : 2000);
}

/// The seed of the random choices: printed, and taken from HOTTELUNE_FUZZ_SEED to replay a run.
std::uint64_t fuzz_seed() {
    const char* asked = std::getenv("HOTTELUNE_FUZZ_SEED");
    const std::uint64_t seed = asked != nullptr ? std::strtoull(asked, nullptr, 10) : std::random_device{}();
    std::printf("HOTTELUNE_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

const std::string good_groups =
    R"([{"id":"g1","name":"Famille","createdAt":1,"participants":[{"id":"p1","firstName":"Marie",)"
    R"("lastName":"","email":"marie@example.com"}],"exclusions":[],"options":{"budget":"20 €",)"
    R"("eventDate":"","message":"","avoidPrevious":true},"draw":null,"previousPairs":null}])";

/// Copy files to start mutations from: a good one, and the hostile shapes met so far.
std::vector<std::string> seeds() {
    const auto file = [](const std::string& version, const std::string& revision, const std::string& value) {
        return R"({"format":"hottelune-saved-copy","version":)" + version +
               R"(,"key":"hottelune.groups","revision":)" + revision +
               R"(,"savedAt":1797249600000,"value":)" + value + "}";
    };
    return {
        file("1", "7", good_groups),
        file("1", "1000000000000000", R"([1,"x",null,{}])"),
        file("99", "8", good_groups),
        file("1", "-1", "[]"),
        file("1", "18446744073709551615", "[]"),
        file("1", "9", std::string(200, '[') + std::string(200, ']')),
        file("1", "9", R"(["\ud800",{"a":[{"b":{"c":[1.5e308,-0,true,false,null]}}]}])"),
    };
}

/// Pieces that mutations insert: the brackets, quotes, escapes and numbers a parser trips on.
const std::vector<std::string> pieces = {
    "[",
    "]",
    "{",
    "}",
    "\"",
    "\\",
    ",",
    ":",
    "-",
    "0",
    "1e999",
    "18446744073709551616",
    "9007199254740992",
    "\\u0000",
    "\\ud800",
    "\xff",
    "\xc3",
    "\x00",
    "null",
    "true",
    std::string(64, '['),
    "\"value\":",
    "\"revision\":",
    "\"version\":1,",
    "\"key\":\"hottelune.organizer\",",
};

std::string mutate(std::string text, std::mt19937_64& random) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int step = 0; step < steps; ++step) {
        const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 6) {
            case 0:
                if (at < text.size()) text[at] = static_cast<char>(random());
                break;
            case 1:
                text.insert(at, 1, static_cast<char>(random()));
                break;
            case 2:
                text.erase(at, random() % 16);
                break;
            case 3:
                text.insert(at, pieces[random() % pieces.size()]);
                break;
            case 4:
                text.resize(at);
                break;
            default: {
                const std::size_t length =
                    text.empty() ? 0 : random() % std::min<std::size_t>(text.size(), 64);
                const std::size_t from = text.size() > length ? random() % (text.size() - length) : 0;
                text.insert(at, text.substr(from, length));
            }
        }
    }
    return text;
}

std::string random_bytes(std::mt19937_64& random) {
    std::string text(random() % 512, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(SavedCopiesFuzz, AnyCurrentCopyReadsAsAWholeCopyOrTheLastGoodVersion) {
    scratch_folder folder;
    const std::string root = folder.path() + "/saved";
    saved_copies copies(root);
    // The last good copy, kept as a version when the next one replaced it.
    ASSERT_TRUE(copies.save(saved_groups_key, 3, good_groups, noon));
    ASSERT_TRUE(copies.save(saved_groups_key, 4, "[]", noon + 1));
    const std::string good_text = nlohmann::ordered_json::parse(good_groups).dump();

    std::mt19937_64 random(fuzz_seed());
    const auto base = seeds();
    const auto deadline = std::chrono::steady_clock::now() + fuzz_time();
    long runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++runs;
        const std::string text =
            random() % 4 == 0 ? random_bytes(random) : mutate(base[random() % base.size()], random);
        write_file(root + "/groups.json", text);
        const auto read = read_saved_copies(copies, noon + 2);
        ASSERT_TRUE(read) << read.error();
        // What the bridge sends: printing never throws, whatever the bytes.
        (void)read.value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        const auto& copy = read.value()["copies"]["hottelune.groups"];
        ASSERT_TRUE(copy.is_object()) << text;
        const std::string& value = copy["text"].get_ref<const std::string&>();
        const bool set_aside = !read.value()["unreadable"].empty();
        if (set_aside) {
            // Not a whole copy: the last good version instead, never less.
            EXPECT_EQ(value, good_text) << text;
            EXPECT_EQ(copy["revision"], 3) << text;
        } else {
            // Taken as it is: a list, of a revision the page can count, no deeper than a copy may be.
            const auto parsed = json::parse(value, nullptr, false);
            EXPECT_TRUE(parsed.is_array()) << text;
            EXPECT_GE(copy["revision"].get<std::int64_t>(), 0) << text;
            EXPECT_LE(copy["revision"].get<std::int64_t>(), max_revision) << text;
            EXPECT_LT(json_nesting_depth(value), max_copy_nesting) << text;
        }
        std::error_code ignored;
        fsys::remove_all(root + "/set-aside", ignored);
    }
    std::printf("%ld copy files read\n", runs);
}

TEST(SavedCopiesFuzz, AnyTextThePageSendsIsRefusedOrReadBackAsTheSameValue) {
    scratch_folder folder;
    saved_copies copies(folder.path() + "/saved");
    std::mt19937_64 random(fuzz_seed());
    const std::vector<std::string> values = {good_groups, "[]", R"({"name":"Léa","email":"lea@example.org"})",
                                             std::string(40, '[') + std::string(40, ']')};
    const auto deadline = std::chrono::steady_clock::now() + fuzz_time();
    long runs = 0;
    std::int64_t revision = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++runs;
        const std::string_view key = random() % 2 == 0 ? saved_groups_key : saved_organizer_key;
        const std::string text =
            random() % 4 == 0 ? random_bytes(random) : mutate(values[random() % values.size()], random);
        const json args = {{"key", key}, {"revision", ++revision}, {"text", text}};
        const auto before = copies.load(key, noon).copy;
        const auto written = write_saved_copy(copies, args, noon);
        const auto after = copies.load(key, noon).copy;
        if (!written) {
            // Refused: the copy is the one before, untouched.
            ASSERT_EQ(before.has_value(), after.has_value()) << text;
            if (before) {
                EXPECT_EQ(before->text, after->text) << text;
            }
            continue;
        }
        ASSERT_TRUE(after) << text;
        EXPECT_EQ(after->revision, revision);
        // Compared as printed: a number too large for a double is kept as the null it prints as.
        const auto sent = json::parse(json::parse(text).dump());
        const auto kept = json::parse(after->text);
        if (key == saved_groups_key) {
            EXPECT_EQ(kept, sent) << text;
        } else if (!sent.is_null()) {
            EXPECT_EQ(kept, (json{{"name", sent["name"]}, {"email", sent["email"]}})) << text;
        }
    }
    std::printf("%ld writes\n", runs);
}

}  // namespace
}  // namespace hottelune::core
