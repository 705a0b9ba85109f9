#include "shell/win/win32_window.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "os/win/wide_text.hpp"
#include "shell/win/colour.hpp"

namespace dunekit::shell::win {
namespace {

constexpr const wchar_t* kWindowClass = L"DuneKitMainWindow";
constexpr const char* kWindowClosed = "window closed";
constexpr int kResizeBorder = 4;  // logical pixels along the edges where the user can resize

// A text that does not parse gives black, since Rgb{} is all zero; "#ff8000" gives RGB(255, 128,
// 0).
COLORREF window_colour(const std::string& css_hex) {
    const auto rgb = parse_css_hex(css_hex).value_or(Rgb{});
    return RGB(rgb.red, rgb.green, rgb.blue);
}

Status last_error() {
    return std::unexpected(os::win::last_error_text());
}

// A class that is already registered counts as success, because registering the same name twice
// would fail.
bool register_window_class(HBRUSH background) {
    WNDCLASSEXW window_class{};
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), kWindowClass, &window_class)) return true;
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Win32Window::window_procedure_entry;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = background;
    window_class.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&window_class) != 0;
}

// Rounds to the nearest pixel, halves away from zero: 5 at scale 1.25 is 6.25 and gives 6, 301 at
// 1.5 is 451.5 and gives 452.
int scaled(int logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

}  // namespace

void become_dpi_aware() {
    // Set once for the process; a later call fails harmlessly.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// Position and size are in physical pixels of the virtual desktop, so x and y are negative for a
// monitor left of or above the primary one. The work area is the part that the task bar leaves
// free.
Monitor describe_monitor(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    // The scale is relative to 96 DPI: 144 gives 1.5. A failed or zero answer falls back to 96,
    // which is a scale of 1.
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0)
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    const RECT& area = info.rcMonitor;
    const RECT& work = info.rcWork;
    return Monitor{
        .x = area.left,
        .y = area.top,
        .width = static_cast<std::uint32_t>(std::max(0L, area.right - area.left)),
        .height = static_cast<std::uint32_t>(std::max(0L, area.bottom - area.top)),
        .scale = dpi_x / static_cast<double>(USER_DEFAULT_SCREEN_DPI),
        .work_area =
            Area{work.left, work.top, static_cast<std::uint32_t>(std::max(0L, work.right - work.left)),
                 static_cast<std::uint32_t>(std::max(0L, work.bottom - work.top))},
    };
}

Win32Window::Win32Window(const WindowConfig& config, Events events)
    : events_(std::move(events)),
      min_width_(config.min_width),
      min_height_(config.min_height),
      resizable_(config.resizable) {}

std::expected<std::unique_ptr<Win32Window>, std::string> Win32Window::create(const WindowConfig& config,
                                                                             HICON icon, Events events) {
    become_dpi_aware();
    // The window's own colour shows wherever the web view has not painted yet. The class keeps the brush
    // for the rest of the process.
    static const HBRUSH background = ::CreateSolidBrush(window_colour(config.base_colour));
    if (!register_window_class(background)) return std::unexpected(os::win::last_error_text());

    std::unique_ptr<Win32Window> window(new Win32Window(config, std::move(events)));
    const Monitor primary = describe_monitor(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const int width = scaled(config.width, primary.scale);
    const int height = scaled(config.height, primary.scale);
    window->wanted_width_ = width;
    window->wanted_height_ = height;
    const int x = config.center ? primary.x + std::max(0, (static_cast<int>(primary.width) - width) / 2)
                                : CW_USEDEFAULT;
    const int y = config.center ? primary.y + std::max(0, (static_cast<int>(primary.height) - height) / 2)
                                : CW_USEDEFAULT;

    // A popup with a sizing frame: the frame gives the system's shadow and snapping, and the client area
    // is made the whole window (WM_NCCALCSIZE), so no frame is drawn. The maximise box only while the user
    // may resize (set_resizable).
    const DWORD style =
        WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | (config.resizable ? WS_MAXIMIZEBOX : 0);
    const DWORD ex_style = WS_EX_APPWINDOW | (config.always_on_top ? WS_EX_TOPMOST : 0);
    const HWND hwnd =
        ::CreateWindowExW(ex_style, kWindowClass, os::win::widen(config.title).c_str(), style, x, y, width,
                          height, nullptr, nullptr, ::GetModuleHandleW(nullptr), window.get());
    if (!hwnd) return std::unexpected(os::win::last_error_text());

    if (icon) {
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // One pixel of frame kept in the client area lets the compositor draw the shadow (no-op without it).
    const MARGINS shadow{0, 0, 1, 0};
    ::DwmExtendFrameIntoClientArea(hwnd, &shadow);
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (config.visible) {
        ::ShowWindow(hwnd, config.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
        if (config.focused) ::SetForegroundWindow(hwnd);
    }
    return window;
}

Win32Window::~Win32Window() {
    events_ = {};  // nothing of the owner runs while it lets the window go
    // DestroyWindow sends WM_DESTROY before it returns, so handle() still runs on this object
    // here. If the window went earlier, hwnd_ is already null and nothing is destroyed twice.
    // Windows lets only the thread that created the window destroy it.
    if (hwnd_) ::DestroyWindow(hwnd_);
}

LRESULT CALLBACK Win32Window::window_procedure_entry(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first message that carries the pointer given to CreateWindowExW. It is stored in the
    // window's user data, where later messages find it.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // No object is attached before WM_NCCREATE (WM_GETMINMAXINFO comes earlier) or after
    // WM_DESTROY (WM_NCDESTROY comes later); such messages get the default handling.
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND hwnd = hwnd_;
    switch (message) {
        case WM_NCCALCSIZE:
            if (wparam) {
                // The client area is the whole window. Maximised, the window reaches one sizing frame beyond
                // the work area on each side (WM_GETMINMAXINFO), which is left out here, so that the page
                // fills the work area exactly.
                if (::IsZoomed(hwnd)) {
                    const SIZE frame = frame_size();
                    ::InflateRect(&reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0], -frame.cx,
                                  -frame.cy);
                }
                return 0;
            }
            break;
        case WM_NCHITTEST:
            return hit_test(POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            if (resizable_) {
                const SIZE least = min_track_size();
                info->ptMinTrackSize = POINT{least.cx, least.cy};
            }
            // Maximised, a popup would cover the task bar: it takes the work area instead.
            if (const HMONITOR monitor = ::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)) {
                MONITORINFO monitor_info{};
                monitor_info.cbSize = sizeof monitor_info;
                if (::GetMonitorInfoW(monitor, &monitor_info)) {
                    const RECT& work = monitor_info.rcWork;
                    const RECT& whole = monitor_info.rcMonitor;
                    const SIZE frame = frame_size();
                    info->ptMaxPosition =
                        POINT{work.left - whole.left - frame.cx, work.top - whole.top - frame.cy};
                    info->ptMaxSize =
                        POINT{work.right - work.left + 2 * frame.cx, work.bottom - work.top + 2 * frame.cy};
                }
            }
            return 0;
        }
        case WM_SIZE: {
            const bool minimized = wparam == SIZE_MINIMIZED;
            if (minimized != minimized_) {
                minimized_ = minimized;
                if (events_.minimized) events_.minimized(minimized);
            }
            if (!minimized && events_.resized) events_.resized(LOWORD(lparam), HIWORD(lparam));
            return 0;
        }
        case WM_MOVE:
            if (events_.moved) events_.moved();
            return 0;
        case WM_WINDOWPOSCHANGING: {
            // A window that is not resizable keeps the size the program gave it: the system's snapping
            // (Win+arrow, a drag to a screen edge) may move it but not resize it. Maximised and minimised
            // are the system's; restored, it is the size asked for again.
            auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
            if (!resizable_ && !own_sizing_ && (position->flags & SWP_NOSIZE) == 0 && wanted_width_ > 0 &&
                !::IsZoomed(hwnd) && !::IsIconic(hwnd)) {
                position->cx = wanted_width_;
                position->cy = wanted_height_;
            }
            break;
        }
        case WM_SETFOCUS:
            if (events_.focused) events_.focused();
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The same logical size at the new scale is the size asked for from now on.
            const int old_width = wanted_width_;
            if (old_width > 0) {
                wanted_width_ = suggested->right - suggested->left;
                wanted_height_ = suggested->bottom - suggested->top;
            }
            own_sizing_ = true;
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            own_sizing_ = false;
            return 0;
        }
        case WM_SYSCOMMAND:
            // A shape the user may not resize is not maximised by the system's means either.
            if ((wparam & 0xFFF0) == SC_MAXIMIZE && !resizable_) return 0;
            break;
        case kRunQueuedMessage:
            if (events_.run_queued) events_.run_queued();
            return 0;
        case WM_DESTROY: {
            hwnd_ = nullptr;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (auto destroyed = std::move(events_.destroyed)) destroyed();
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::hit_test(POINT screen) const {
    // HTCLIENT everywhere means no edge reacts to the mouse: a fixed window has no resize border,
    // and neither has a maximised one.
    if (!resizable_ || ::IsZoomed(hwnd_)) return HTCLIENT;
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    // 4 logical pixels are 6 at scale 1.5. For a window from x = 100 to 900, the left border is
    // 100 to 105 and the right one 894 to 899, since the right edge itself lies outside.
    const int border = std::max(1, scaled(kResizeBorder, scale()));
    const bool left = screen.x < window.left + border;
    const bool right = screen.x >= window.right - border;
    const bool top = screen.y < window.top + border;
    const bool bottom = screen.y >= window.bottom - border;
    // Corners come before edges: a point in the top left corner also satisfies the test for the
    // left edge alone.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

// The rectangle for the web view, in client coordinates; empty once the window is gone.
RECT Win32Window::page_area() const {
    RECT client{};
    if (!hwnd_) return client;
    ::GetClientRect(hwnd_, &client);
    // The web view takes every mouse event over its area: the resize border is left to the window.
    if (resizable_ && !::IsZoomed(hwnd_)) {
        // Must be the same border as in hit_test(), or part of the edge would belong to neither
        // the page nor the resizing.
        const int border = std::max(1, scaled(kResizeBorder, scale()));
        ::InflateRect(&client, -border, -border);
        // A client area narrower than two borders would turn inside out: width 6 with border 4
        // gives left 4 and right 2, and right is raised to 4 for an empty width.
        if (client.right < client.left) client.right = client.left;
        if (client.bottom < client.top) client.bottom = client.top;
    }
    return client;
}

// The sizing frame's thickness is the frame metric plus the padding, for instance 4 + 4 = 8, taken
// at the window's own DPI rather than the system's.
SIZE Win32Window::frame_size() const {
    const UINT dpi = hwnd_ ? ::GetDpiForWindow(hwnd_) : USER_DEFAULT_SCREEN_DPI;
    const int padding = ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    return SIZE{::GetSystemMetricsForDpi(SM_CXFRAME, dpi) + padding,
                ::GetSystemMetricsForDpi(SM_CYFRAME, dpi) + padding};
}

// The configured minimum in physical pixels, capped by the size last asked for. A minimum of 600
// at scale 1.5 is 900, but if the host wanted 700, the limit is 700.
SIZE Win32Window::min_track_size() const {
    const double factor = scale();
    int width = scaled(min_width_, factor);
    int height = scaled(min_height_, factor);
    // A minimum above the size the host asked for would enlarge the window at once.
    if (wanted_width_ > 0) width = std::min(width, wanted_width_);
    if (wanted_height_ > 0) height = std::min(height, wanted_height_);
    return SIZE{width, height};
}

// Read from the window each time, so it follows a move to another monitor: 120 DPI gives 1.25.
// Without a window or an answer it is 1.
double Win32Window::scale() const {
    const UINT dpi = hwnd_ ? ::GetDpiForWindow(hwnd_) : 0;
    return (dpi ? dpi : USER_DEFAULT_SCREEN_DPI) / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
}

// Called first by the operations below; hwnd_ is null from WM_DESTROY on.
Status Win32Window::check_alive() const {
    if (!hwnd_ || !::IsWindow(hwnd_)) return std::unexpected(kWindowClosed);
    return {};
}

Status Win32Window::set_title(const std::string& title) {
    if (auto ok = check_alive(); !ok) return ok;
    if (!::SetWindowTextW(hwnd_, os::win::widen(title).c_str())) return last_error();
    return {};
}

Status Win32Window::set_resizable(bool resizable) {
    if (auto ok = check_alive(); !ok) return ok;
    resizable_ = resizable;
    // Without the maximise box the system offers no maximising either (Win+Up, the system menu, a snap to
    // the screen's top): the splash and update shapes keep their size.
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
    const LONG_PTR wanted =
        resizable ? style | WS_MAXIMIZEBOX : style & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX);
    if (wanted != style) {
        ::SetWindowLongPtrW(hwnd_, GWL_STYLE, wanted);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The page area changes with the resize border.
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    if (events_.resized) events_.resized(client.right, client.bottom);
    return {};
}

Status Win32Window::set_always_on_top(bool on_top) {
    if (auto ok = check_alive(); !ok) return ok;
    // SWP_NOZORDER is left out on purpose here, since the place in the z-order is the very thing
    // to change.
    if (!::SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        return last_error();
    return {};
}

Status Win32Window::set_inner_size_logical(double width, double height) {
    if (auto ok = check_alive(); !ok) return ok;
    const double factor = scale();
    const long w = std::lround(width * factor);
    const long h = std::lround(height * factor);
    // Checked while still signed: a negative size would turn into a huge unsigned one. A size that
    // rounds to zero, such as 0.3 at scale 1, is refused too.
    if (w <= 0 || h <= 0) return std::unexpected("invalid window size");
    return set_inner_size_physical(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

Status Win32Window::set_inner_size_physical(std::uint32_t width, std::uint32_t height) {
    if (auto ok = check_alive(); !ok) return ok;
    if (width == 0 || height == 0) return std::unexpected("invalid window size");
    // The client area is the whole window, so the window's size is the inner size.
    wanted_width_ = static_cast<int>(std::min<std::uint32_t>(width, 0x7fffffff));
    wanted_height_ = static_cast<int>(std::min<std::uint32_t>(height, 0x7fffffff));
    if (::IsZoomed(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    own_sizing_ = true;
    const bool sized = ::SetWindowPos(hwnd_, nullptr, 0, 0, wanted_width_, wanted_height_,
                                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    own_sizing_ = false;
    if (!sized) return last_error();
    return {};
}

Status Win32Window::set_position_physical(std::int32_t x, std::int32_t y) {
    if (auto ok = check_alive(); !ok) return ok;
    if (!::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return last_error();
    return {};
}

// Three outcomes: an error when the window is closed, an empty optional when it lies on no
// monitor, otherwise the monitor it overlaps most.
std::expected<std::optional<Monitor>, std::string> Win32Window::current_monitor() {
    if (auto ok = check_alive(); !ok) return std::unexpected(ok.error());
    const HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
    if (!monitor) return std::optional<Monitor>{};
    return describe_monitor(monitor);
}

std::expected<std::optional<Monitor>, std::string> Win32Window::primary_monitor() {
    if (auto ok = check_alive(); !ok) return std::unexpected(ok.error());
    const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (!monitor) return std::optional<Monitor>{};
    return describe_monitor(monitor);
}

Status Win32Window::set_focus() {
    if (auto ok = check_alive(); !ok) return ok;
    // The order matters for a window both hidden and minimised: SW_SHOW makes it visible but
    // leaves it minimised, and SW_RESTORE then opens it.
    if (!::IsWindowVisible(hwnd_)) ::ShowWindow(hwnd_, SW_SHOW);
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    // Windows may refuse the foreground to a process the user is not using; the focus within it still moves.
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
    return {};
}

Status Win32Window::start_dragging() {
    if (auto ok = check_alive(); !ok) return ok;
    // The page asks on a press, but the request may arrive after the release: a move loop started then
    // would stick to the pointer until the next click. The primary button is the right one when the
    // user has swapped them.
    const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return {};
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // The web view holds the mouse capture of the press; the system's move loop takes over from here.
    // Posted, so the page's answer goes out before the loop runs.
    ::ReleaseCapture();
    if (!::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y)))
        return last_error();
    return {};
}

Status Win32Window::toggle_maximize() {
    if (auto ok = check_alive(); !ok) return ok;
    return set_maximized(!::IsZoomed(hwnd_));
}

// SW_RESTORE also reopens a minimised window. ShowWindow returns whether the window was visible
// before, not whether it succeeded, so its result is no error to report.
Status Win32Window::set_maximized(bool maximized) {
    if (auto ok = check_alive(); !ok) return ok;
    ::ShowWindow(hwnd_, maximized ? SW_MAXIMIZE : SW_RESTORE);
    return {};
}

Status Win32Window::minimize() {
    if (auto ok = check_alive(); !ok) return ok;
    ::ShowWindow(hwnd_, SW_MINIMIZE);
    return {};
}

// Posted, so the call returns before the window goes. handle() leaves WM_CLOSE to the default
// handling, which destroys the window and so leads to WM_DESTROY.
Status Win32Window::close() {
    if (auto ok = check_alive(); !ok) return ok;
    if (!::PostMessageW(hwnd_, WM_CLOSE, 0, 0)) return last_error();
    return {};
}

Status Win32Window::set_visible(bool visible) {
    if (auto ok = check_alive(); !ok) return ok;
    ::ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
    return {};
}

// Centres on the monitor the window is on now, while create() uses the primary one. Measured
// against the whole monitor, not its work area.
Status Win32Window::center() {
    const auto monitor = current_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) return std::unexpected("no monitor");
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    const long width = window.right - window.left;
    const long height = window.bottom - window.top;
    const Monitor& m = **monitor;
    // The monitor's own origin is added: on one that starts at x = 1920 and is 2560 wide, a window
    // of 1000 goes to 1920 + 780 = 2700.
    return set_position_physical(
        m.x + static_cast<std::int32_t>(std::max(0L, (static_cast<long>(m.width) - width) / 2)),
        m.y + static_cast<std::int32_t>(std::max(0L, (static_cast<long>(m.height) - height) / 2)));
}

// Uses the scale of the monitor the window is on before the move: (100, 50) at 1.5 becomes (150,
// 75).
Status Win32Window::set_position_logical(int x, int y) {
    if (auto ok = check_alive(); !ok) return ok;
    const double factor = scale();
    return set_position_physical(scaled(x, factor), scaled(y, factor));
}

}  // namespace dunekit::shell::win
