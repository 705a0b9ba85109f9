#pragma once
// The three shapes of the window "main" (splash, update, launcher) and the operation that sizes and
// centres it on its monitor.

#include <cstdint>

#include "shell/shell.hpp"

namespace dunekit::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMainWindowMissing = "main window missing";

// Logical size times scale, to the nearest integer (halves away from zero), saturated to 32 bits; NaN is 0.
std::int32_t to_physical(double logical, double scale);

// Where a shape of width × height logical pixels goes on a monitor, in physical pixels: its size never
// exceeds the monitor's work area; it is centred on the whole monitor, or at the monitor's top-left corner
// when it fills it, and then moved the least distance that puts it inside the work area.
shell::Area place_window(const shell::Monitor& monitor, double width, double height);

// Sizes the window to width × height logical pixels, centres it on its monitor and focuses it.
void apply_window_shape(shell::Window& window, double width, double height);

// The shape the update check gives the window at start-up; does nothing without a window "main".
void shape_for_setup(shell::App& app, bool update_pending);

// The update shape, on the page's request.
shell::Status prepare_update_window(shell::App& app);

// The launcher shape: resizable, no longer on top, 1520 × 900.
shell::Status show_launcher(shell::App& app);

}  // namespace dunekit::app
