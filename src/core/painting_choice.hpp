// SPDX-License-Identifier: MIT
// How the main view paints, chosen once at start-up from the graphics driver's renderer: through
// the engine's compositor where a GPU draws, or straight into the window where the graphics stack
// draws in software, since compositing in software redraws the whole window at every frame.
#pragma once

#include <optional>
#include <string_view>

namespace hottelune::core {

enum class painting {
    composited,  ///< the engine's default: layers composited by the GPU, animations at the display's rate
    direct,      ///< no compositing: only the changed parts of the page repaint, in software
};

/// Whether `renderer`, the OpenGL renderer string (GL_RENDERER), names a software rasteriser:
/// llvmpipe, softpipe, swrast ("Software Rasterizer") or SwiftShader, whatever the letter case
/// and wherever the name stands (Zink over llvmpipe names it in parentheses).
bool software_renderer(std::string_view renderer);

/// The painting for a window whose GPU renderer is `renderer` (empty when no GPU device or no
/// renderer could be found). `software_asked` is set when the user asked the graphics stack for
/// software rendering (LIBGL_ALWAYS_SOFTWARE).
painting choose_painting(std::string_view renderer, bool software_asked);

/// Whether the value of LIBGL_ALWAYS_SOFTWARE asks for software rendering: Mesa reads any value
/// but an empty one, "0" or "false" as yes.
bool software_rendering_asked(const char* value);

/// A forced painting for tests: "composited" or "direct"; anything else forces nothing.
std::optional<painting> forced_painting(std::string_view value);

}  // namespace hottelune::core
