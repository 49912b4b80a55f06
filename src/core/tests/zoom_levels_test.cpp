// SPDX-License-Identifier: MIT
#include "core/zoom_levels.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

TEST(ZoomLevels, StepThroughTheLevelsAndStopAtTheEnds) {
    struct zoom_case {
        double current;
        double in;
        double out;
    };
    const zoom_case cases[] = {
        {1.0, 1.1, 0.9},           {1.1, 1.25, 1.0},
        {1.1000000001, 1.25, 1.0},                   // a level read back with rounding noise is its step
        {1.05, 1.1, 1.0},                            // between steps: the nearest step each way
        {3.0, 3.0, 2.5},                             // the ends hold
        {0.3, 0.5, 0.3},           {5.0, 3.0, 3.0},  // beyond the ends: back inside
        {0.1, 0.3, 0.3},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_in(c.current), c.in) << c.current;
        EXPECT_DOUBLE_EQ(zoom_out(c.current), c.out) << c.current;
    }
}

TEST(ZoomLevels, InThenOutComesBackToNormal) {
    double level = normal_zoom;
    for (int i = 0; i < 3; ++i) level = zoom_in(level);
    for (int i = 0; i < 3; ++i) level = zoom_out(level);
    EXPECT_DOUBLE_EQ(level, normal_zoom);
}

}  // namespace
}  // namespace hottelune::core
