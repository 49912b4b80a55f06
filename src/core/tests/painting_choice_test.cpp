// SPDX-License-Identifier: MIT
#include "core/painting_choice.hpp"

#include <gtest/gtest.h>

namespace hottelune::core {
namespace {

// Software is recognised whatever the letter case ("LLVMPIPE") and when it sits inside a wrapper
// (zink, ANGLE). An empty renderer name also paints directly. Hardware names that contain "LLVM"
// still composite, so "LLVM" alone cannot decide. A wrapper around a hardware device (virgl)
// composites.
TEST(PaintingChoice, CompositesOnlyWhereAGpuRenders) {
    struct renderer_case {
        const char* renderer;
        painting expected;
    };
    const renderer_case cases[] = {
        // Software rasterisers, as their drivers name themselves.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", painting::direct},
        {"softpipe", painting::direct},
        {"Software Rasterizer", painting::direct},
        {"Mesa DRI swrast", painting::direct},
        {"Google SwiftShader", painting::direct},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)",
         painting::direct},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", painting::direct},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", painting::direct},
        // No GPU found: compositing would be software too.
        {"", painting::direct},
        // Hardware drivers, LLVM in the name included (radeonsi compiles its shaders with it).
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", painting::composited},
        {"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", painting::composited},
        {"AMD Radeon Graphics (renoir, LLVM 15.0.7, DRM 3.54, 6.5.0-1-amd64)", painting::composited},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", painting::composited},
        {"NV136", painting::composited},
        {"Mali-G52 (Panfrost)", painting::composited},
        {"virgl (AMD Radeon Graphics)", painting::composited},
    };
    // The second argument is false, so only the renderer name decides here.
    for (const auto& c : cases) EXPECT_EQ(choose_painting(c.renderer, false), c.expected) << c.renderer;
}

TEST(PaintingChoice, SoftwareAskedOfTheGraphicsStackPaintsDirectly) {
    // When software rendering was asked for, even a hardware renderer paints directly.
    EXPECT_EQ(choose_painting("Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true), painting::direct);
    struct asked_case {
        const char* value;
        bool asked;
    };
    // Not asked: null, empty, "0", "false" and "FALSE". Asked: the other values shown, such as
    // "1", "true" and "yes".
    const asked_case cases[] = {
        {nullptr, false}, {"", false}, {"0", false},   {"false", false},
        {"FALSE", false}, {"1", true}, {"true", true}, {"yes", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(software_rendering_asked(c.value), c.asked) << (c.value ? c.value : "(unset)");
}

// Only the two exact lowercase names force a painting. An empty string, a capitalised name or any
// other word gives nullopt.
TEST(PaintingChoice, OnlyTheTwoNamesForceAPainting) {
    EXPECT_EQ(forced_painting("composited"), painting::composited);
    EXPECT_EQ(forced_painting("direct"), painting::direct);
    EXPECT_EQ(forced_painting(""), std::nullopt);
    EXPECT_EQ(forced_painting("Composited"), std::nullopt);
    EXPECT_EQ(forced_painting("gpu"), std::nullopt);
}

}  // namespace
}  // namespace hottelune::core
