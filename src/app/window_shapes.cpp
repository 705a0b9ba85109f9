/*
 * Gives the main window one of three fixed shapes and centres it on its monitor. shape_for_setup,
 * prepare_update_window and show_launcher each choose a Shape, set flags and title, and end in
 * apply_window_shape, which has place_window turn the logical size into a physical rectangle
 * inside the work area. A missing window is an error for the latter two, while shape_for_setup
 * just returns.
 */
#include "app/window_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace dunekit::app {
namespace {

// Sizes are logical pixels; a width of 960 becomes 1440 physical pixels at scale 1.5.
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

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// One axis of place_window: the extent limited to the work area, centred on the monitor, pulled inside
// the work area.
std::pair<std::int32_t, std::uint32_t> place_axis(std::int32_t monitor_start, std::uint32_t monitor_extent,
                                                  std::int32_t area_start, std::uint32_t area_extent,
                                                  std::int32_t wanted) {
    // A negative size becomes 0 before the cast, which would otherwise wrap it to a huge extent.
    const std::uint32_t extent = std::min(static_cast<std::uint32_t>(std::max(wanted, 0)), area_extent);
    // Signed 64-bit arithmetic lets this go negative when the work area exceeds the monitor; the
    // start then stays at the monitor's edge.
    const std::int64_t free = static_cast<std::int64_t>(monitor_extent) - extent;
    std::int64_t start = monitor_start + (free > 0 ? free / 2 : 0);
    // With a 1080 monitor, a work area of 0 to 1040 and 1020 wanted, centring gives 30 and this
    // limit pulls it to 20. As the extent never exceeds the work area, the limit is never below
    // the area's start.
    start = std::min(start, static_cast<std::int64_t>(area_start) + area_extent - extent);
    start = std::max(start, static_cast<std::int64_t>(area_start));
    return {saturate(start), extent};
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
    // NaN fails both comparisons below, and casting it to an integer is undefined.
    if (std::isnan(rounded)) return 0;
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

shell::Area place_window(const shell::Monitor& m, double width, double height) {
    // Without a reported work area the whole monitor serves as one.
    const shell::Area area = m.work_area.value_or(shell::Area{m.x, m.y, m.width, m.height});
    const auto [x, w] = place_axis(m.x, m.width, area.x, area.width, to_physical(width, m.scale));
    const auto [y, h] = place_axis(m.y, m.height, area.y, area.height, to_physical(height, m.scale));
    return {x, y, w, h};
}

// The logical size goes first so that the window still gets its size when no monitor is found;
// otherwise the clamped physical size replaces it.
void apply_window_shape(shell::Window& window, double width, double height) {
    (void)window.set_inner_size_logical(width, height);

    // Only an error asks the primary monitor; a successful answer without a monitor is final.
    auto monitor = window.current_monitor();
    if (!monitor) monitor = window.primary_monitor();

    if (monitor && monitor->has_value()) {
        const shell::Area placed = place_window(**monitor, width, height);
        (void)window.set_position_physical(placed.x, placed.y);
        (void)window.set_inner_size_physical(placed.width, placed.height);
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
