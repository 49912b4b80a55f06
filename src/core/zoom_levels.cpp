// SPDX-License-Identifier: MIT
#include "core/zoom_levels.hpp"

#include <array>

namespace hottelune::core {

namespace {

// The usual browser steps: fine near 100 %, coarser further away.
constexpr std::array<double, 13> steps = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels read back from the view are doubles: a hair above a step is that step.
constexpr double tolerance = 1e-6;

}  // namespace

double zoom_in(double current) {
    for (const double step : steps) {
        if (step > current + tolerance) return step;
    }
    return steps.back();
}

double zoom_out(double current) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (*step < current - tolerance) return *step;
    }
    return steps.front();
}

}  // namespace hottelune::core
