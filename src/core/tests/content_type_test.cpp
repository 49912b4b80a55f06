// SPDX-License-Identifier: MIT
#include "core/content_type.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

// The rows show the rules: the extension is matched regardless of letter case, only the last
// extension counts, a ".html" in a directory name does not count, a name that is only ".html" is
// still HTML, and anything unknown or without an extension becomes application/octet-stream.
TEST(content_type_for, names_each_kind_of_the_interface) {
    const struct {
        const char* path;
        const char* type;
        bool html;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8", true},
        {"404.html", "text/html; charset=utf-8", true},
        {"INDEX.HTML", "text/html; charset=utf-8", true},
        {"assets/index-Ab12.js", "text/javascript; charset=utf-8", false},
        {"assets/index-Ab12.css", "text/css; charset=utf-8", false},
        {"assets/inter-latin-wght-normal-x1.woff2", "font/woff2", false},
        {"logo.png", "image/png", false},
        {"assets/builds/latest.json", "application/json", false},
        {"README", "application/octet-stream", false},
        {"archive.tar.gz", "application/octet-stream", false},
        {"dir.html/file", "application/octet-stream", false},
        {".html", "text/html; charset=utf-8", true},
    };
    // The path is printed with each failure so the failing row can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
        EXPECT_EQ(is_html(c.path), c.html) << c.path;
    }
}

}  // namespace
}  // namespace hottelune::core
