// SPDX-License-Identifier: MIT
#include "core/painting_choice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace hottelune::core {

namespace {

/// The names software rasterisers give in their renderer strings, in lower case.
constexpr std::array<std::string_view, 5> software_names = {
    "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader",
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool software_renderer(std::string_view renderer) {
    const std::string text = lower(renderer);
    return std::any_of(software_names.begin(), software_names.end(),
                       [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

painting choose_painting(std::string_view renderer, bool software_asked) {
    // No renderer is no GPU found: compositing would then run in software too.
    if (software_asked || renderer.empty() || software_renderer(renderer)) return painting::direct;
    return painting::composited;
}

bool software_rendering_asked(const char* value) {
    if (value == nullptr) return false;
    const std::string text = lower(value);
    return !text.empty() && text != "0" && text != "false";
}

std::optional<painting> forced_painting(std::string_view value) {
    if (value == "composited") return painting::composited;
    if (value == "direct") return painting::direct;
    return std::nullopt;
}

}  // namespace hottelune::core
