// SPDX-License-Identifier: MIT
#include "platform/gtk/painting.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <glib.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace hottelune::gtk {

namespace {

#ifdef HOTTELUNE_AUTOMATION
/// Test builds only: "composited" or "direct" forces the painting, whatever the driver.
constexpr const char* forced_variable = "HOTTELUNE_AUTOMATION_PAINTING";
#endif

/// Whether the kernel offers a GPU device: without one, Mesa renders in software.
bool gpu_device_present() {
    g_autoptr(GDir) devices = g_dir_open("/dev/dri", 0, nullptr);
    if (devices == nullptr) return false;
    while (const gchar* name = g_dir_read_name(devices)) {
        const std::string_view entry(name);
        if (entry.starts_with("renderD") || entry.starts_with("card")) return true;
    }
    return false;
}

bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    const std::string_view all(list);
    for (std::size_t at = 0; (at = all.find(name, at)) != std::string_view::npos; at += name.size()) {
        const bool starts = at == 0 || all[at - 1] == ' ';
        const bool ends = at + name.size() == all.size() || all[at + name.size()] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

/// The OpenGL ES renderer string of the default EGL display, through a context made current
/// without a surface; empty when any step fails. Needs nothing of the window system.
std::string egl_renderer() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display =
        has_extension(client, "EGL_MESA_platform_surfaceless")
            ? eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
            : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
    std::string renderer;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (eglBindAPI(EGL_OPENGL_ES_API) && has_extension(extensions, "EGL_KHR_no_config_context") &&
        has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                if (const GLubyte* name = glGetString(GL_RENDERER); name != nullptr)
                    renderer = reinterpret_cast<const char*>(name);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    // Asked before the view exists, so that nothing of the engine shares this display yet.
    eglTerminate(display);
    return renderer;
}

}  // namespace

core::painting choose_painting() {
#ifdef HOTTELUNE_AUTOMATION
    if (const char* forced = g_getenv(forced_variable); forced != nullptr) {
        if (auto choice = core::forced_painting(forced)) return *choice;
    }
#endif
    const gint64 start = g_get_monotonic_time();
    const bool software_asked = core::software_rendering_asked(g_getenv("LIBGL_ALWAYS_SOFTWARE"));
    const std::string renderer = software_asked || !gpu_device_present() ? std::string() : egl_renderer();
    const core::painting choice = core::choose_painting(renderer, software_asked);
    g_debug("painting %s (renderer \"%s\"), chosen in %.2f ms",
            choice == core::painting::composited ? "composited" : "direct", renderer.c_str(),
            static_cast<double>(g_get_monotonic_time() - start) / 1000.0);
    return choice;
}

void apply_painting(WebKitSettings* settings, core::painting choice) {
    // Composited, the engine's default, lets the GPU move the layers. Painted directly, only
    // the changed parts of the page repaint: composited in software, every animation frame
    // recomposited the whole window.
    if (choice == core::painting::direct)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

}  // namespace hottelune::gtk
