#include "app/window_shapes.hpp"

#include <cmath>
#include <limits>

namespace dunekit::app {
namespace {

struct Shape {
    const char* title;
    double width;
    double height;
    bool resizable;
    bool always_on_top;
};

constexpr Shape kSplashShape{"DuneKIT", 900, 540, false, true};
constexpr Shape kUpdateShape{"DuneKIT Update", 960, 640, false, true};
constexpr Shape kLauncherShape{"DuneKIT", 1520, 900, true, false};

// Differences wrap like 32-bit machine arithmetic; the results are only ever halved positive values.
std::int32_t wrapping_sub(std::uint32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(a - static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t centring_offset(std::uint32_t monitor_extent, std::int32_t window_extent) {
    const std::int32_t difference = wrapping_sub(monitor_extent, window_extent);
    return (difference > 0 ? difference : 0) / 2;
}

// Failures of individual window operations are ignored: the remaining steps still run.
void apply_shape(shell::Window& window, const Shape& shape) {
    (void)window.set_resizable(shape.resizable);
    (void)window.set_always_on_top(shape.always_on_top);
    (void)window.set_title(shape.title);
    apply_window_shape(window, shape.width, shape.height);
}

shell::Status apply_to_main(shell::App& app, const Shape& shape) {
    const auto window = app.window(kMainWindow);
    if (!window) return std::unexpected(kMainWindowMissing);
    apply_shape(*window, shape);
    return {};
}

}  // namespace

std::int32_t to_physical(double logical, double scale) {
    const double rounded = std::round(logical * scale);  // halves away from zero
    if (std::isnan(rounded)) return 0;
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

void apply_window_shape(shell::Window& window, double width, double height) {
    (void)window.set_inner_size_logical(width, height);

    // Only an error asks the primary monitor; a successful answer without a monitor is final.
    auto monitor = window.current_monitor();
    if (!monitor) monitor = window.primary_monitor();

    if (monitor && monitor->has_value()) {
        const shell::Monitor& m = **monitor;
        const std::int32_t pw = to_physical(width, m.scale);
        const std::int32_t ph = to_physical(height, m.scale);
        (void)window.set_position_physical(wrapping_add(m.x, centring_offset(m.width, pw)),
                                           wrapping_add(m.y, centring_offset(m.height, ph)));
        (void)window.set_inner_size_physical(static_cast<std::uint32_t>(pw < 0 ? 0 : pw),
                                             static_cast<std::uint32_t>(ph < 0 ? 0 : ph));
    }
    (void)window.set_focus();
}

void shape_for_setup(shell::App& app, bool update_pending) {
    const auto window = app.window(kMainWindow);
    if (!window) return;
    const Shape& shape = update_pending ? kUpdateShape : kSplashShape;
    // At start-up the title comes first; the page's commands set it after stacking.
    (void)window->set_title(shape.title);
    (void)window->set_resizable(shape.resizable);
    (void)window->set_always_on_top(shape.always_on_top);
    apply_window_shape(*window, shape.width, shape.height);
}

shell::Status prepare_update_window(shell::App& app) {
    return apply_to_main(app, kUpdateShape);
}

shell::Status show_launcher(shell::App& app) {
    return apply_to_main(app, kLauncherShape);
}

}  // namespace dunekit::app
