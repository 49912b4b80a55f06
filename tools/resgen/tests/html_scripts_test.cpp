// SPDX-License-Identifier: MIT
#include "html_scripts.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/tests/case_text.hpp"

namespace hottelune::resgen {
namespace {

struct scripts_case {
    std::string html;
    std::vector<std::string> scripts;
};

void PrintTo(const scripts_case& c, std::ostream* os) {
    *os << core::test_support::case_text(c.html) << " has " << c.scripts.size() << " inline script(s)";
}

class inline_scripts_test : public ::testing::TestWithParam<scripts_case> {};

TEST_P(inline_scripts_test, finds_the_exact_text_of_each_inline_script) {
    const auto found = inline_scripts(GetParam().html);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), GetParam().scripts);
}

INSTANTIATE_TEST_SUITE_P(
    documents, inline_scripts_test,
    ::testing::Values(scripts_case{"<script>a=1</script>", {"a=1"}},
                      scripts_case{"<script type=\"module\">\n  go()\n</script>", {"\n  go()\n"}},
                      // A src attribute, in any letter case and quoting, makes it an external script.
                      scripts_case{"<script src=\"/a.js\"></script><script>b</script>", {"b"}},
                      scripts_case{"<SCRIPT SRC='/a.js'></SCRIPT><ScRiPt>c</sCrIpT>", {"c"}},
                      scripts_case{"<script type=module src=/a.js></script>", {}},
                      scripts_case{"<script data-src=\"x\">d</script>", {"d"}},
                      scripts_case{"<script title=\"a > b\">e</script>", {"e"}},
                      // Not script elements.
                      scripts_case{"<scripts>no</scripts><noscript>x</noscript>", {}},
                      scripts_case{"<!-- <script>hidden</script> --><script>shown</script>", {"shown"}},
                      // Text that merely looks like a tag inside a script does not end it early.
                      scripts_case{"<script>if (a<b) x = \"<p>\";</script>", {"if (a<b) x = \"<p>\";"}},
                      scripts_case{"<script></script>", {""}},
                      // Unfinished markup yields what was complete.
                      scripts_case{"<script>ok</script><script>never closed", {"ok"}},
                      scripts_case{"<script src=\"unterminated>", {}}));

}  // namespace
}  // namespace hottelune::resgen
