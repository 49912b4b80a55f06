// SPDX-License-Identifier: MIT
#include "core/computer_identity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hottelune::core {
namespace {

// Fixture that gives each test its own new directory, made by mkdtemp in SetUp and removed with
// everything in it in TearDown.
class IdentifierFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six trailing X characters in place, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/hottelune-id-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty m_dir.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Creates or truncates the named file, writes the content as raw bytes and returns the file's
    // path. The temporary stream is destroyed, and so flushed and closed, before the path is
    // returned.
    std::string write(const std::string& name, const std::string& content) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // A path inside the test directory where no file is ever written.
    std::string missing(const std::string& name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

// The first file wins even though the second can also be read. A missing first file is skipped for
// the next one. The trailing newline is trimmed, and a file holding only blanks gives an empty
// identifier that still counts as success.
TEST_F(IdentifierFiles, TakesTheFirstReadableFileTrimmed) {
    const std::string first = write("machine-id", "0123456789abcdef0123456789abcdef\n");
    const std::string second = write("dbus-machine-id", "fedcba\n");
    auto both = read_first_identifier_file({first, second});
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both.value(), "0123456789abcdef0123456789abcdef");

    auto fallback = read_first_identifier_file({missing("absent"), second});
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback.value(), "fedcba");

    auto empty = read_first_identifier_file({write("empty", " \n")});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty.value(), "");
}

// The expected error is the system's message for ENOENT, not a message made up by the code under
// test.
TEST_F(IdentifierFiles, FailsWithTheSystemsTextWhenNoneCanBeRead) {
    auto none = read_first_identifier_file({missing("a"), missing("b")});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No such file or directory");
    // A directory opens but cannot be read.
    auto directory = read_first_identifier_file({m_dir.string()});
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "Is a directory");
}

// The exit status of 3 and the text sent to standard error do not make the capture fail. Only
// standard output comes back, unchanged, and it has no trailing newline because printf wrote none.
TEST(CaptureProgramOutput, GivesStandardOutputWhateverTheExitStatus) {
    auto output =
        capture_program_output("/bin/sh", {"-c", "printf 'line 1\\nline 2'; echo oops >&2; exit 3"});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output.value(), "line 1\nline 2");
}

// The program path is used as given, so a path that does not exist fails with the system's own
// text.
TEST(CaptureProgramOutput, NeverLooksUpTheSearchPath) {
    auto missing = capture_program_output("/nonexistent/ioreg", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // "sh" exists on the search path, but a bare name is not an absolute path.
    EXPECT_FALSE(capture_program_output("sh", {"-c", "true"}));
}

// Success depends on the machine that runs the test, so the test only checks that two calls agree
// with each other.
TEST(ComputerIdentity, ReadsTheSameIdentifierTwice) {
    auto first = read_computer_identifier();
    auto second = read_computer_identifier();
    ASSERT_EQ(first.ok(), second.ok());
    if (first) {
        EXPECT_EQ(first.value(), second.value());
    }
    EXPECT_EQ(computer_node_name(), computer_node_name());
}

}  // namespace
}  // namespace hottelune::core
