// The Windows shell's window "main" as Wine draws it on a private X server: created as configured, given
// the three shapes by the host's own shaping code, and operated as the page operates it. Run at the scale
// that DUNEKIT_TEST_SCALE names (the test prefix's DPI), so the physical-pixel arithmetic is checked too.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "app/window_shapes.hpp"
#include "shell/win/win32_window.hpp"
#include "shell/win/window_icon.hpp"

namespace shell = dunekit::shell;
namespace app = dunekit::app;
using shell::win::Win32Window;

namespace {

// Lets the window handle what the operations posted and sent.
void pump() {
    for (int round = 0; round < 20; ++round) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
}

shell::WindowConfig main_config() {
    return shell::WindowConfig{
        .label = "main",
        .start_path = "/index.html",
        .title = "DuneKIT",
        .width = 900,
        .height = 540,
        .min_width = 1100,
        .min_height = 700,
        .decorations = false,
        .always_on_top = true,
        .resizable = false,
        .visible = true,
        .focused = true,
        .center = true,
        .icon_path = "/logo_clear.png",
        .background = "#070709",
        .base_colour = "#0a0a0c",
    };
}

// The shell as the host's shaping code sees it: only the window "main".
class WindowApp final : public shell::App {
  public:
    explicit WindowApp(std::shared_ptr<Win32Window> window) : main_(std::move(window)) {}
    std::shared_ptr<shell::Window> window(std::string_view label) override {
        return label == "main" && main_->alive() ? main_ : nullptr;
    }
    shell::ManagedState& state() override { return state_; }
    void emit(std::string_view, std::string) override {}
    void exit(int) override {}
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }

  private:
    std::shared_ptr<Win32Window> main_;
    shell::ManagedState state_;
};

std::wstring title_of(HWND hwnd) {
    wchar_t text[256] = {};
    ::GetWindowTextW(hwnd, text, 256);
    return text;
}

bool topmost(HWND hwnd) {
    return (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// Whether the user can resize: what the window answers for a point on its bottom-right corner.
bool user_resizable(HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    const LRESULT hit = ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(r.right - 1, r.bottom - 1));
    return hit == HTBOTTOMRIGHT;
}

struct Placement {
    long x, y, width, height;
    bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

Placement placement(HWND hwnd) {
    RECT window{};
    ::GetWindowRect(hwnd, &window);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    // The client area is the whole window: the inner size is the window's size.
    EXPECT_EQ(client.right, window.right - window.left);
    EXPECT_EQ(client.bottom, window.bottom - window.top);
    return {window.left, window.top, window.right - window.left, window.bottom - window.top};
}

double expected_scale() {
    const char* scale = std::getenv("DUNEKIT_TEST_SCALE");
    return scale ? std::atof(scale) : 1.0;
}

class Win32WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        icon = shell::win::load_window_icon();
        auto created = Win32Window::create(main_config(), icon.get(), {});
        ASSERT_TRUE(created.has_value()) << created.error();
        window = std::shared_ptr<Win32Window>(std::move(*created));
        hwnd = window->hwnd();
        pump();
        const auto primary = window->primary_monitor();
        ASSERT_TRUE(primary && *primary);
        monitor = **primary;
        ASSERT_DOUBLE_EQ(monitor.scale, expected_scale())
            << "the test prefix's DPI did not reach the monitor";
        ASSERT_EQ(monitor.width, 1920u);  // the private X server's screen
        ASSERT_EQ(monitor.height, 1080u);
    }

    // Where a shape of w x h logical pixels belongs on the 1920 x 1080 screen at the test's scale.
    Placement centred(double w, double h) const {
        const long pw = std::min(1920L, std::lround(w * monitor.scale));
        const long ph = std::min(1080L, std::lround(h * monitor.scale));
        return {(1920 - pw) / 2, (1080 - ph) / 2, pw, ph};
    }

    shell::win::UniqueIcon icon;
    std::shared_ptr<Win32Window> window;
    HWND hwnd = nullptr;
    shell::Monitor monitor;
};

TEST_F(Win32WindowTest, IsCreatedAsConfiguredCentredAboveTheOthersWithItsIcon) {
    EXPECT_EQ(title_of(hwnd), L"DuneKIT");
    EXPECT_EQ(placement(hwnd), centred(900, 540));
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_TRUE(topmost(hwnd));
    EXPECT_FALSE(user_resizable(hwnd));
    // Frameless: a popup without caption; the sizing frame is there only for the shadow.
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE((style & WS_CAPTION) == WS_CAPTION);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "the splash could be maximised by the system";
    ASSERT_TRUE(icon) << "icon group 32512 missing from the test program's resources";
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)), icon.get());
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0)), icon.get());
}

TEST_F(Win32WindowTest, TakesEachShapeInPhysicalPixelsCentredOnItsMonitor) {
    WindowApp shell_app(window);
    const struct {
        const char* name;
        std::function<void()> apply;
        const wchar_t* title;
        Placement where;
        bool resizable;
        bool on_top;
    } cases[] = {
        {"launcher", [&] { (void)app::show_launcher(shell_app); }, L"DuneKIT", centred(1520, 900), true,
         false},
        {"update", [&] { (void)app::prepare_update_window(shell_app); }, L"DuneKIT Update", centred(960, 640),
         false, true},
        {"launcher again", [&] { (void)app::show_launcher(shell_app); }, L"DuneKIT", centred(1520, 900), true,
         false},
        {"splash at setup", [&] { app::shape_for_setup(shell_app, false); }, L"DuneKIT", centred(900, 540),
         false, true},
        {"update at setup", [&] { app::shape_for_setup(shell_app, true); }, L"DuneKIT Update",
         centred(960, 640), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        pump();
        EXPECT_EQ(title_of(hwnd), c.title);
        EXPECT_EQ(placement(hwnd), c.where);
        EXPECT_EQ(user_resizable(hwnd), c.resizable);
        EXPECT_EQ(topmost(hwnd), c.on_top);
    }
}

// The system maximises a window by its maximise command (Win+Up, the system menu, a double click on a
// caption): the splash and update shapes keep their size, the launcher is maximised.
TEST_F(Win32WindowTest, OnlyTheLauncherIsMaximisedByTheSystemsCommand) {
    WindowApp shell_app(window);
    const auto maximise_box = [&] { return (::GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX) != 0; };
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "splash");
        app::shape_for_setup(shell_app, update);
        pump();
        const Placement shape = placement(hwnd);
        ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        pump();
        EXPECT_FALSE(::IsZoomed(hwnd));
        EXPECT_EQ(placement(hwnd), shape);
        EXPECT_FALSE(maximise_box()) << "the system menu still offers to maximise";
    }
    ASSERT_TRUE(app::show_launcher(shell_app).has_value());
    pump();
    EXPECT_TRUE(maximise_box());
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    pump();
    EXPECT_TRUE(::IsZoomed(hwnd));
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    pump();
    EXPECT_FALSE(::IsZoomed(hwnd));
}

TEST_F(Win32WindowTest, TheMinimumLimitsOnlyTheUsersResizingOfTheLauncher) {
    WindowApp shell_app(window);
    ASSERT_TRUE(app::show_launcher(shell_app).has_value());
    pump();
    MINMAXINFO info{};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const Placement launcher = placement(hwnd);
    EXPECT_EQ(info.ptMinTrackSize.x, std::min(launcher.width, std::lround(1100 * monitor.scale)));
    EXPECT_EQ(info.ptMinTrackSize.y, std::min(launcher.height, std::lround(700 * monitor.scale)));
    // The host still gets the smaller splash shape afterwards.
    app::shape_for_setup(shell_app, false);
    pump();
    EXPECT_EQ(placement(hwnd), centred(900, 540));
}

TEST_F(Win32WindowTest, PageOperationsMaximiseRestoreMinimiseAndClose) {
    const std::vector<std::string> grant{"toggle_maximize", "minimize", "close", "set_title"};
    const auto op = [&](const char* name, nlohmann::json args = nlohmann::json::object()) {
        const auto done = shell::run_page_window_operation(
            *window, grant, shell::PageMessage{shell::PageMessage::Kind::Window, name, std::move(args)});
        pump();
        return done;
    };
    const Placement before = placement(hwnd);

    ASSERT_TRUE(op("toggle_maximize").has_value());
    EXPECT_TRUE(::IsZoomed(hwnd));
    const auto work = *monitor.work_area;
    RECT maximised{};
    ::GetWindowRect(hwnd, &maximised);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    // Maximised, the page fills the work area, not more.
    EXPECT_EQ(client.right, static_cast<long>(work.width));
    EXPECT_EQ(client.bottom, static_cast<long>(work.height));

    ASSERT_TRUE(op("toggle_maximize").has_value());
    EXPECT_FALSE(::IsZoomed(hwnd));
    EXPECT_EQ(placement(hwnd), before);

    ASSERT_TRUE(op("set_title", {{"value", "Neu"}}).has_value());
    EXPECT_EQ(title_of(hwnd), L"Neu");
    EXPECT_EQ(op("center"), std::unexpected(std::string("window operation center not allowed")));

    ASSERT_TRUE(op("minimize").has_value());
    EXPECT_TRUE(::IsIconic(hwnd));
    ASSERT_TRUE(window->set_focus().has_value());
    pump();
    EXPECT_FALSE(::IsIconic(hwnd));

    ASSERT_TRUE(op("close").has_value());
    EXPECT_FALSE(window->alive());
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(window->set_title("x"), std::unexpected(std::string("window closed")));
    EXPECT_EQ(window->set_inner_size_logical(900, 540), std::unexpected(std::string("window closed")));
    EXPECT_FALSE(window->current_monitor().has_value());
    EXPECT_FALSE(window->start_dragging().has_value());
}

// Presses or releases the primary mouse button as the user would.
void press_primary(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    const bool swapped = ::GetSystemMetrics(SM_SWAPBUTTON) != 0;
    input.mi.dwFlags = down ? (swapped ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN)
                            : (swapped ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
    ::SendInput(1, &input, sizeof input);
}

TEST_F(Win32WindowTest, StartDraggingHandsThePressToTheSystemsMoveLoop) {
    // The move loop itself needs a pressed button; what the window is asked for is checked here.
    RECT area{};
    ::GetWindowRect(hwnd, &area);
    ::SetCursorPos(area.left + 100, area.top + 20);
    press_primary(true);
    for (int tries = 0; tries < 100 && (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; ++tries) ::Sleep(20);
    ASSERT_TRUE(window->start_dragging().has_value());
    MSG message{};
    const bool asked = ::PeekMessageW(&message, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE);
    press_primary(false);
    ASSERT_TRUE(asked);
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(HTCAPTION));
}

// A drag asked for once the button is up again (the page's message came late) starts nothing: the move
// loop would stick to the pointer.
TEST_F(Win32WindowTest, StartDraggingAfterTheReleaseStartsNothing) {
    press_primary(false);
    for (int tries = 0; tries < 100 && (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; ++tries) ::Sleep(20);
    ASSERT_TRUE(window->start_dragging().has_value());
    MSG message{};
    EXPECT_FALSE(::PeekMessageW(&message, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
}

}  // namespace
