#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/x11.hpp"

namespace dunekit::shell::gtk {
namespace {

constexpr const char* kWindowClosed = "window closed";

Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);  // application pixels
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);  // the whole area where the system names no panels
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{
        .x = area.x * scale,
        .y = area.y * scale,
        .width = static_cast<std::uint32_t>(area.width * scale),
        .height = static_cast<std::uint32_t>(area.height * scale),
        .scale = static_cast<double>(scale),
        .work_area =
            Area{work.x * scale, work.y * scale, static_cast<std::uint32_t>(std::max(0, work.width) * scale),
                 static_cast<std::uint32_t>(std::max(0, work.height) * scale)},
    };
}

// Paints the window itself in `colour` (CSS hex form) wherever the web view has not drawn yet: the whole
// window before the page's first frame, and each area a resize or maximise newly exposes until the web
// process has drawn the page at the new size. Two layers show there, and both would be light otherwise: the
// X server first fills a newly exposed area with the native window's background, then GTK draws the
// window's style background over it.
void paint_window_background(GtkWindow* window, const std::string& colour) {
    GdkRGBA rgba{};
    if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;

    GCharPtr css_colour(gdk_rgba_to_string(&rgba));
    const std::string css = std::string("window { background-color: ") + css_colour.get() + "; }";
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    if (!gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) return;
    // This window's own style only: the web view inside keeps its own.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The native window exists only once GTK realizes the widget.
    g_signal_connect_data(
        window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            // Deprecated for drawing through GTK, but the only way to set what the X server fills in itself.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<GdkRGBA*>(data));
            G_GNUC_END_IGNORE_DEPRECATIONS
        }),
        gdk_rgba_copy(&rgba), +[](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); },
        GConnectFlags{});
}

// A display without a seat or without a pointer exists, for example a headless compositor.
bool has_pointer(GtkWindow* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    return seat && gdk_seat_get_pointer(seat);
}

}  // namespace

GtkShellWindow::GtkShellWindow(const WindowConfig& config, WebKitWebView* view)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(view),
      min_width_(config.min_width),
      min_height_(config.min_height) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_default_size(window_, config.width, config.height);
    // GTK centres on the monitor under the pointer, so it needs one; where the compositor places windows
    // (Wayland) it does not centre at all.
    const bool center = config.center && places_own_windows(GTK_WIDGET(window_)) && has_pointer(window_);
    gtk_window_set_position(window_, center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_accept_focus(window_, config.focused);
    paint_window_background(window_, config.base_colour);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    set_resizable(config.resizable);
    set_always_on_top(config.always_on_top);
}

GtkShellWindow::~GtkShellWindow() {
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    if (window_) {
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

Status GtkShellWindow::check_alive() const {
    if (!window_) return std::unexpected(kWindowClosed);
    return {};
}

int GtkShellWindow::scale_factor() const {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Status GtkShellWindow::set_title(const std::string& title) {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_set_title(window_, title.c_str());
    return {};
}

Status GtkShellWindow::set_resizable(bool resizable) {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_set_resizable(window_, resizable);
    update_size_hints();
    return {};
}

std::pair<int, int> GtkShellWindow::min_size() const {
    if (wanted_width_ <= 0) return {min_width_, min_height_};
    return {std::min(min_width_, wanted_width_), std::min(min_height_, wanted_height_)};
}

// The minimum size only limits the user's resizing, so a window that cannot be resized gets none; it never
// exceeds the size the host asked for (a screen smaller than the minimum lowers it). And the window
// manager hears of it only once the window is at least that large: told of a minimum above the current
// size, openbox, xfwm4, icewm and mutter first enlarge the window to it, and when GTK sees that interim size
// before the one it asked for, it asks for the interim size itself and the window stays there.
void GtkShellWindow::update_size_hints() {
    const auto [min_width, min_height] = min_size();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const bool hint = gtk_window_get_resizable(window_) && width >= min_width && height >= min_height;
    GdkGeometry hints{};
    hints.min_width = hint ? min_width : -1;
    hints.min_height = hint ? min_height : -1;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, hint ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
    min_size_hinted_ = hint;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_pointer) {
    auto* self = static_cast<GtkShellWindow*>(self_pointer);
    if (self->min_size_hinted_ || !gtk_window_get_resizable(self->window_)) return FALSE;
    // The window has grown to where the minimum can be named without moving it.
    const auto [min_width, min_height] = self->min_size();
    if (event->width >= min_width && event->height >= min_height) self->update_size_hints();
    return FALSE;
}

Status GtkShellWindow::set_always_on_top(bool on_top) {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_set_keep_above(window_, on_top);
    ask_window_layer(window_, on_top);
    keep_above_ = on_top;
    return {};
}

Status GtkShellWindow::set_inner_size_logical(double width, double height) {
    if (auto ok = check_alive(); !ok) return ok;
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));
    if (w <= 0 || h <= 0) return std::unexpected("invalid window size");
    // Where the compositor places windows (Wayland), a window that changes size keeps its top-left
    // corner (weston) and may grow off the output; shown anew, it is placed anew for its new size.
    int current_width = 0;
    int current_height = 0;
    gtk_window_get_size(window_, &current_width, &current_height);
    const bool place_anew = !places_own_windows(GTK_WIDGET(window_)) &&
                            gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
                            std::pair{w, h} != std::pair{current_width, current_height} &&
                            std::pair{w, h} != std::pair{wanted_width_, wanted_height_};
    if (place_anew) gtk_widget_hide(GTK_WIDGET(window_));
    // Resizing a window that cannot be resized by the user needs its default size changed too.
    gtk_window_set_default_size(window_, w, h);
    gtk_window_resize(window_, w, h);
    if (place_anew) gtk_widget_show(GTK_WIDGET(window_));
    wanted_width_ = w;
    wanted_height_ = h;
    update_size_hints();
    return {};
}

Status GtkShellWindow::set_inner_size_physical(std::uint32_t width, std::uint32_t height) {
    if (auto ok = check_alive(); !ok) return ok;
    const double scale = scale_factor();
    return set_inner_size_logical(width / scale, height / scale);
}

Status GtkShellWindow::set_position_physical(std::int32_t x, std::int32_t y) {
    if (auto ok = check_alive(); !ok) return ok;
    const int scale = scale_factor();
    gtk_window_move(window_, x / scale, y / scale);
    return {};
}

std::expected<GdkMonitor*, std::string> GtkShellWindow::monitor_at_window() const {
    if (auto ok = check_alive(); !ok) return std::unexpected(ok.error());
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!surface) return std::unexpected("window not realized");
    return gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
}

std::expected<std::optional<Monitor>, std::string> GtkShellWindow::current_monitor() {
    const auto monitor = monitor_at_window();
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) return std::optional<Monitor>{};
    return to_monitor(*monitor);
}

std::expected<std::optional<Monitor>, std::string> GtkShellWindow::primary_monitor() {
    if (auto ok = check_alive(); !ok) return std::unexpected(ok.error());
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (!monitor) return std::optional<Monitor>{};
    return to_monitor(monitor);
}

Status GtkShellWindow::set_focus() {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_present(window_);
    return {};
}

Status GtkShellWindow::start_dragging() {
    if (auto ok = check_alive(); !ok) return ok;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("no pointer device");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
}

Status GtkShellWindow::toggle_maximize() {
    if (auto ok = check_alive(); !ok) return ok;
    return set_maximized(!gtk_window_is_maximized(window_));
}

Status GtkShellWindow::set_maximized(bool maximized) {
    if (auto ok = check_alive(); !ok) return ok;
    if (maximized)
        gtk_window_maximize(window_);
    else
        gtk_window_unmaximize(window_);
    return {};
}

Status GtkShellWindow::minimize() {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_iconify(window_);
    return {};
}

Status GtkShellWindow::close() {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_close(window_);
    return {};
}

Status GtkShellWindow::set_visible(bool visible) {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_widget_set_visible(GTK_WIDGET(window_), visible);
    return {};
}

Status GtkShellWindow::center() {
    const auto monitor = monitor_at_window();
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) return std::unexpected("no monitor");
    GdkRectangle area{};
    gdk_monitor_get_geometry(*monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_move(window_, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
    return {};
}

Status GtkShellWindow::set_position_logical(int x, int y) {
    if (auto ok = check_alive(); !ok) return ok;
    gtk_window_move(window_, x, y);
    return {};
}

}  // namespace dunekit::shell::gtk
