// SPDX-License-Identifier: MIT
#include "core/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

using enum navigation_decision;
using enum navigation_kind;

// Each row pairs an address with how the page tried to open it and the decision `decide` must
// return for that pair.
struct navigation_case {
    const char* address;
    navigation_kind kind;
    navigation_decision expected;
};

// Builds the policy shared by the tests here: the application's own origin, plus two origins whose
// addresses are sent to the browser. If creation fails, the error text is streamed so the failure
// says why.
navigation_policy make_policy() {
    auto policy =
        navigation_policy::create("hottelune://app", {"https://ostrevo.fr", "http://127.0.0.1:8787"});
    EXPECT_TRUE(policy) << policy.error();
    return std::move(policy).value();
}

// The host is matched differently on each side. An uppercase host under the application's scheme
// is ignored, yet an uppercase host of an allowed https origin still opens in the browser. The
// scheme must match too: the http form of the allowed https host is ignored. So is a user part
// that puts the allowed host before "@".
TEST(NavigationPolicy, ShowsOnlyTheOwnDocumentsAndSendsAllowedSitesToTheBrowser) {
    const navigation_policy policy = make_policy();
    const navigation_case cases[] = {
        {"hottelune://app/", in_window, show},
        {"hottelune://app/groupe/1f0e?x=1#y", in_window, show},
        {"hottelune://app", in_window, show},
        // Another origin under the same scheme, or the same host dressed up, is foreign.
        {"hottelune://APP/", in_window, ignore},
        {"hottelune://app.evil/", in_window, ignore},
        {"hottelune://user@app/", in_window, ignore},
        {"hottelune://app:81/", in_window, ignore},
        // A dropped file, a data document, an empty page: never in the window.
        {"file:///home/noel/liste.csv", in_window, ignore},
        {"file:///home/noel/page.html", in_window, ignore},
        {"data:text/html,<script>1</script>", in_window, ignore},
        {"about:blank", in_window, ignore},
        {"javascript:alert(1)", in_window, ignore},
        {"", in_window, ignore},
        // The external opener's addresses go to the browser; the rest of the web is ignored.
        {"https://ostrevo.fr/telechargement/hottelune?platform=linux", in_window, open_in_browser},
        {"https://OSTREVO.fr/", new_window, open_in_browser},
        {"http://127.0.0.1:8787/aide", new_window, open_in_browser},
        {"http://ostrevo.fr/", in_window, ignore},
        {"https://ostrevo.fr@evil.example/", in_window, ignore},
        {"https://evil.example/", in_window, ignore},
        {"https://evil.example/", new_window, ignore},
        {"mailto:noel@example.org", new_window, ignore},
        // The one window is never duplicated.
        {"hottelune://app/", new_window, ignore},
    };
    // The kind is cast to int so the failure message shows which kind failed as a number.
    for (const auto& c : cases) {
        EXPECT_EQ(policy.decide(c.address, c.kind), c.expected)
            << c.address << " kind " << static_cast<int>(c.kind);
    }
}

// An origin added with `also_show` is matched with its port: 41234 is shown, 41235 is ignored. A
// new-window request for it is still ignored.
TEST(NavigationPolicy, AnOriginAddedForTestsIsShownAndNothingBeside) {
    navigation_policy policy = make_policy();
    // ASSERT rather than EXPECT, because the checks after it only hold once the origin has been
    // added.
    ASSERT_TRUE(policy.also_show("http://127.0.0.1:41234"));
    EXPECT_EQ(policy.decide("http://127.0.0.1:41234/page", in_window), show);
    EXPECT_EQ(policy.decide("http://127.0.0.1:41235/page", in_window), ignore);
    EXPECT_EQ(policy.decide("http://127.0.0.1:41234/page", new_window), ignore);
    // A string that does not parse as an origin makes `also_show` return false.
    EXPECT_FALSE(policy.also_show("pas une origine"));
}

// Creation fails for an application origin with no "//" host part, an external origin with the ftp
// scheme, and an external origin with an empty host.
TEST(NavigationPolicy, RefusesInvalidSettings) {
    EXPECT_FALSE(navigation_policy::create("hottelune:app", {}));
    EXPECT_FALSE(navigation_policy::create("hottelune://app", {"ftp://ostrevo.fr"}));
    EXPECT_FALSE(navigation_policy::create("hottelune://app", {"https://"}));
}

}  // namespace
}  // namespace hottelune::core
