// SPDX-License-Identifier: MIT
#include "core/permissions.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

// One row holds the command, the address of the document sending it, the window it came from, and
// whether it must be allowed.
struct permission_case {
    const char* command;
    const char* document;
    const char* window;
    bool allowed;
};

TEST(PermissionCheck, AllowsListedCommandsFromTheOwnOriginInTheMainWindowOnly) {
    // Creation takes the own origin, the one window name accepted, and the commands allowed from
    // the start.
    auto check = permission_check::create("hottelune://app", "main", {"message_dialog", "update_check"});
    ASSERT_TRUE(check) << check.error();
    // The document must have exactly the own origin: same scheme, same host case, no port, no user
    // part, no longer host. Path, query and fragment do not matter. Any other window name is
    // refused as well.
    const permission_case cases[] = {
        {"message_dialog", "hottelune://app/", "main", true},
        {"update_check", "hottelune://app/groupe/1f0e?x=1#y", "main", true},
        {"message_dialog", "hottelune://app", "main", true},
        {"open_external", "hottelune://app/", "main", false},  // not in the list
        {"message_dialog", "hottelune://app/", "other", false},
        {"message_dialog", "hottelune://APP/", "main", false},       // another origin for the view
        {"message_dialog", "hottelune://app.evil/", "main", false},  // a prefix is not an origin
        {"message_dialog", "hottelune://application/", "main", false},
        {"message_dialog", "hottelune://app:8080/", "main", false},
        {"message_dialog", "hottelune://user@app/", "main", false},
        {"message_dialog", "hottelune://evil/app/", "main", false},
        {"message_dialog", "http://app/", "main", false},
        {"message_dialog", "http://127.0.0.1:8787/", "main", false},
        {"message_dialog", "data:text/html,<script>1</script>", "main", false},
        {"message_dialog", "about:blank", "main", false},
        {"message_dialog", "", "main", false},
    };
    for (const auto& c : cases) {
        const status allowed = check.value().allow(c.command, c.document, c.window);
        EXPECT_EQ(allowed.ok(), c.allowed) << c.command << " from " << c.document << " in " << c.window;
        // A refusal's error text must contain the command name, so the message says which command
        // was blocked.
        if (!allowed) {
            EXPECT_NE(allowed.error().find(c.command), std::string::npos) << allowed.error();
        }
    }
}

TEST(PermissionCheck, GrantedCommandsJoinTheList) {
    auto check = permission_check::create("hottelune://app", "main", {});
    ASSERT_TRUE(check);
    // With an empty starting list, even the right origin and window are refused.
    EXPECT_FALSE(check.value().allow("open_external", "hottelune://app/", "main"));
    // `grant` adds to the list after creation; the same call is then allowed.
    check.value().grant("open_external");
    EXPECT_TRUE(check.value().allow("open_external", "hottelune://app/", "main"));
}

TEST(PermissionCheck, RefusesAnOriginWithoutHost) {
    // An origin without a host ("hottelune:app") and an empty origin both make creation fail.
    EXPECT_FALSE(permission_check::create("hottelune:app", "main", {}));
    EXPECT_FALSE(permission_check::create("", "main", {}));
}

}  // namespace
}  // namespace hottelune::core
