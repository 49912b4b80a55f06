// SPDX-License-Identifier: MIT
#include "core/export_file.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace hottelune::core {
namespace {

using testing::read_file;
using testing::scratch_folder;

namespace fsys = std::filesystem;

// Sorted names of the entries directly inside the folder. The error code is ignored, so a folder
// that does not exist gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fsys::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A plain name comes back unchanged, spaces and non-ASCII included. The refused names are empty,
// climbing, containing a slash, hidden, containing a control character, 256 bytes long, or holding
// a NUL byte. The NUL byte is kept because the string is built with an explicit length of 3.
TEST(ExportFileName, AcceptsPlainNamesOnly) {
    EXPECT_EQ(export_file_name("Noël en famille.json").value(), "Noël en famille.json");
    for (const std::string& bad :
         std::vector<std::string>{"", "../x.json", "a/b.json", ".hidden", std::string("a\nb.json"),
                                  std::string(256, 'a'), std::string("a\0b", 3)}) {
        EXPECT_FALSE(export_file_name(bad)) << bad;
    }
}

TEST(ExportRequest, ReadsTheTitleTheSuggestedNameAndTheText) {
    // The suggested name and the text are copied as given, and the title comes from its own field.
    const auto titled = read_export_request(
        nlohmann::json::parse(R"({"name":"Noël.json","text":"[1]","title":"Exporter le groupe"})"));
    ASSERT_TRUE(titled) << titled.error();
    EXPECT_EQ(titled.value().title, "Exporter le groupe");
    EXPECT_EQ(titled.value().suggested_name, "Noël.json");
    EXPECT_EQ(titled.value().text, "[1]");
    // With no title field the default title "Exporter" is used, and an empty text is accepted.
    const auto untitled = read_export_request(nlohmann::json::parse(R"({"name":"a.json","text":""})"));
    ASSERT_TRUE(untitled) << untitled.error();
    EXPECT_EQ(untitled.value().title, "Exporter");
}

// A missing field, a wrong type, or an explicit null (even for the optional title) gives the
// generic refusal. A well-typed name that export_file_name rejects gives the file-name refusal
// instead.
TEST(ExportRequest, RefusesMissingOrMistypedArgumentsAndFolderNames) {
    const struct {
        const char* args;
        const char* refusal;
    } cases[] = {
        {R"({})", "export_file : arguments invalides"},
        {R"({"name":"a.json"})", "export_file : arguments invalides"},
        {R"({"name":1,"text":""})", "export_file : arguments invalides"},
        {R"({"name":"a.json","text":null})", "export_file : arguments invalides"},
        {R"({"name":"a.json","text":"","title":null})", "export_file : arguments invalides"},
        {R"({"name":"../a.json","text":""})", "export_file : nom de fichier invalide"},
        {R"({"name":".a.json","text":""})", "export_file : nom de fichier invalide"},
    };
    for (const auto& c : cases) {
        const auto request = read_export_request(nlohmann::json::parse(c.args));
        ASSERT_FALSE(request) << c.args;
        EXPECT_EQ(request.error(), c.refusal) << c.args;
    }
}

// The older file is longer than "[]", so reading back exactly "[]" shows the file is replaced
// whole and not overwritten only partly. The folder holding only Noël.json shows no other file is
// left beside it. The answer gives the file's last path component.
TEST(WriteExport, ReplacesTheChosenFileWholeAndAnswersItsName) {
    const scratch_folder folder;
    const std::string path = folder.path() + "/Noël.json";
    std::ofstream(path, std::ios::binary) << "an older, longer export";
    const auto written = write_export(posix_file_system(), path, "[]");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written.value().dump(), R"({"saved":true,"name":"Noël.json"})");
    EXPECT_EQ(read_file(path), "[]");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"Noël.json"});
    // export_not_saved is the fixed answer used when nothing was written.
    EXPECT_EQ(export_not_saved().dump(), R"({"saved":false})");
}

// A missing parent folder is not created, and the error starts with the French "export_file : "
// prefix.
TEST(WriteExport, AFolderThatIsGoneIsRefusedInFrench) {
    const scratch_folder folder;
    const auto written = write_export(posix_file_system(), folder.path() + "/parti/a.json", "[]");
    ASSERT_FALSE(written);
    // rfind starting at position 0 matches only a prefix.
    EXPECT_EQ(written.error().rfind("export_file : ", 0), 0U) << written.error();
    EXPECT_FALSE(fsys::exists(folder.path() + "/parti"));
}

}  // namespace
}  // namespace hottelune::core
