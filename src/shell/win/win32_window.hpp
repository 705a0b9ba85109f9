#pragma once
// The window "main" of the Windows shell: a frameless top-level window whose client area is the whole
// window (the page draws its own title bar), with the system's shadow, resizable or not, kept above or
// not. Per-monitor DPI aware: sizes are physical pixels, logical ones are scaled by the window's DPI.

#include <windows.h>

#include <functional>
#include <string>

#include "shell/page_bridge.hpp"
#include "shell/shell_config.hpp"

namespace dunekit::shell::win {

// A private message that wakes the UI thread to run what other threads queued for it.
inline constexpr UINT kRunQueuedMessage = WM_APP + 1;

class Win32Window final : public PageWindow {
  public:
    struct Events {
        std::function<void(int width, int height)> resized;  // client area, physical pixels
        std::function<void()> run_queued;                    // kRunQueuedMessage arrived
        std::function<void()> focused;                       // the window took the keyboard focus
        std::function<void(bool minimized)> minimized;       // minimised, or shown again from there
        std::function<void()> moved;                         // its position on the screen changed
        std::function<void()> destroyed;
    };

    // Creates the window from the configuration, centred on the primary monitor; shown when the
    // configuration says so. Fails with the system's text.
    static std::expected<std::unique_ptr<Win32Window>, std::string> create(const WindowConfig& config,
                                                                           HICON icon, Events events);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    bool alive() const { return hwnd_ != nullptr; }
    double scale() const;

    Status set_title(const std::string& title) override;
    Status set_resizable(bool resizable) override;
    Status set_always_on_top(bool on_top) override;
    Status set_inner_size_logical(double width, double height) override;
    Status set_inner_size_physical(std::uint32_t width, std::uint32_t height) override;
    Status set_position_physical(std::int32_t x, std::int32_t y) override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
    Status set_focus() override;

    Status start_dragging() override;
    Status toggle_maximize() override;
    Status set_maximized(bool maximized) override;
    Status minimize() override;
    Status close() override;
    Status set_visible(bool visible) override;
    Status center() override;
    Status set_position_logical(int x, int y) override;

    bool resizable() const { return resizable_; }
    // The class's window procedure: hands each message to the window it belongs to.
    static LRESULT CALLBACK window_procedure_entry(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    // Where the web view goes: the client area, less a thin resize border while the user may resize.
    RECT page_area() const;

  private:
    Win32Window(const WindowConfig& config, Events events);
    Status check_alive() const;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT hit_test(POINT screen) const;
    // The least size the user may resize to, in physical pixels; never above the size last asked for.
    SIZE min_track_size() const;
    // The system's sizing frame at the window's DPI, which a maximised window puts beyond the work area.
    SIZE frame_size() const;

    HWND hwnd_ = nullptr;  // cleared when the window is destroyed
    Events events_;
    int min_width_ = 0;  // logical pixels, the configured minimum for the user's resizing
    int min_height_ = 0;
    int wanted_width_ = 0;  // the last inner size asked for, physical pixels; 0 before the first
    int wanted_height_ = 0;
    bool resizable_ = false;
    bool minimized_ = false;
    bool own_sizing_ = false;  // while the program itself sizes the window
};

// Per-monitor DPI awareness for the process: the window's pixels are the monitor's own, so the shapes'
// arithmetic holds, and a message box is drawn sharp. Window creation makes sure of it too.
void become_dpi_aware();

// The monitor's data as the shapes use it: whole area, work area and scale.
Monitor describe_monitor(HMONITOR monitor);

}  // namespace dunekit::shell::win
