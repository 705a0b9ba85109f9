#include "shell/gtk/compositing.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace dunekit::shell::gtk {
namespace {

// The first DRM render node this user may open. The web process reaches a GPU for OpenGL only through one;
// without it, Mesa draws OpenGL on the processor.
std::optional<std::filesystem::path> usable_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
            return entry.path();
    }
    return std::nullopt;
}

}  // namespace

// Accelerated compositing with OpenGL on the processor (virtual machines, remote desktops, Xvfb) redraws
// every backdrop blur of the page in each frame: a hover took about 300 ms from pointer to screen there,
// against a few milliseconds when the engine paints the page without compositing, with the same pixels but
// for the antialiasing of a few edges. With a GPU the engine's own default stays. Asking OpenGL itself would
// load its driver into this process and hold up the start by 50 to 100 ms; the render node says as much for
// free.
std::string choose_compositing(WebKitSettings* settings) {
    if (const auto node = usable_render_node()) return "default (GPU at " + node->string() + ")";
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return "never (no GPU render node)";
}

}  // namespace dunekit::shell::gtk
