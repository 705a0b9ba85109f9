#pragma once
// The window "main": a GTK window holding one web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/page_bridge.hpp"

namespace dunekit::shell::gtk {

class GtkShellWindow final : public PageWindow {
  public:
    // Creates the window with its web view from the configuration; the window is not shown yet.
    GtkShellWindow(const WindowConfig& config, WebKitWebView* view);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    bool alive() const { return window_ != nullptr; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    Status set_title(const std::string& title) override;
    Status set_resizable(bool resizable) override;
    Status set_always_on_top(bool on_top) override;
    Status set_inner_size_logical(double width, double height) override;
    Status set_inner_size_physical(std::uint32_t width, std::uint32_t height) override;
    Status set_position_physical(std::int32_t x, std::int32_t y) override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
    Status set_focus() override;

    // Operations the page may ask for (see the page bridge's grant).
    Status start_dragging() override;
    Status toggle_maximize() override;
    Status set_maximized(bool maximized) override;
    Status minimize() override;
    Status close() override;
    Status set_visible(bool visible) override;
    Status center() override;
    Status set_position_logical(int x, int y) override;

  private:
    Status check_alive() const;
    // The configured minimum, lowered to the size last asked for.
    std::pair<int, int> min_size() const;
    // Sets the size hints for the current state (see update_size_hints in the source).
    void update_size_hints();
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    // The monitor the window is on; null when the window system names none.
    std::expected<GdkMonitor*, std::string> monitor_at_window() const;
    int scale_factor() const;

    GtkWindow* window_ = nullptr;    // cleared by GTK when the window is destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    int min_width_ = 0;              // the configured minimum for the user's resizing
    int min_height_ = 0;
    int wanted_width_ = 0;  // the last inner size the host asked for; 0 before the first
    int wanted_height_ = 0;
    bool min_size_hinted_ = false;  // whether the window manager has been told the minimum
    bool keep_above_ = false;       // GDK does not report keep-above reliably
};

}  // namespace dunekit::shell::gtk
