// The GTK window "main" against a real X server (run under Xvfb by CTest).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "shell/gtk/gtk_window.hpp"
#include "shell/page_bridge.hpp"

// After the shell's headers: Xlib defines a macro named Status.
#include <gdk/gdkx.h>

using dunekit::shell::PageMessage;
using dunekit::shell::WindowConfig;
using dunekit::shell::gtk::GtkShellWindow;

namespace {

// Lets GTK and the X server settle: runs the loop until the predicate holds, giving up after a bound that
// only a hung X server reaches (a busy machine or a sanitizer build may take seconds).
template <class Predicate>
bool pump_until(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        while (gtk_events_pending()) gtk_main_iteration();
        if (done()) return true;
        g_usleep(5000);
    }
    return false;
}

WindowConfig config(std::string base_colour = "#0a0a0c") {
    return WindowConfig{.label = "main",
                        .start_path = "/index.html",
                        .title = "DuneKIT",
                        .width = 900,
                        .height = 540,
                        .min_width = 1100,
                        .min_height = 700,
                        .decorations = false,
                        .always_on_top = true,
                        .resizable = false,
                        .icon_path = "",
                        .background = "",
                        .base_colour = std::move(base_colour)};
}

class GtkWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }

    void SetUp() override {
        window = std::make_unique<GtkShellWindow>(config(), WEBKIT_WEB_VIEW(webkit_web_view_new()));
        gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }));
    }

    std::pair<int, int> size() const {
        int w = 0, h = 0;
        gtk_window_get_size(window->gtk_window(), &w, &h);
        return {w, h};
    }

    std::unique_ptr<GtkShellWindow> window;
};

PageMessage window_op(const char* name, nlohmann::json args = nlohmann::json::object()) {
    return PageMessage{PageMessage::Kind::Window, name, std::move(args)};
}

const std::vector<std::string> kGrant{"start_dragging", "toggle_maximize", "minimize", "close", "set_title"};

}  // namespace

TEST_F(GtkWindowTest, ReportsTheMonitorInPhysicalPixels) {
    const auto current = window->current_monitor();
    ASSERT_TRUE(current.has_value()) << current.error();
    ASSERT_TRUE(current->has_value());
    EXPECT_EQ((*current)->width, 1920u);
    EXPECT_EQ((*current)->height, 1080u);
    EXPECT_EQ((*current)->scale, 1.0);
}

TEST_F(GtkWindowTest, SizesAndMovesInCallOrderAlsoWhenNotResizable) {
    ASSERT_TRUE(window->set_inner_size_logical(960, 640).has_value());
    ASSERT_TRUE(window->set_position_physical(480, 220).has_value());
    EXPECT_TRUE(pump_until([&] {
        return size() == std::pair{960, 640};
    })) << size().first
        << "x" << size().second;

    ASSERT_TRUE(window->set_resizable(true).has_value());
    ASSERT_TRUE(window->set_inner_size_physical(1520, 900).has_value());
    EXPECT_TRUE(pump_until([&] {
        return size() == std::pair{1520, 900};
    })) << size().first
        << "x" << size().second;
    EXPECT_TRUE(gtk_window_get_resizable(window->gtk_window()));
}

// The minimum size as the window manager reads it from the window, or nothing.
std::optional<std::pair<int, int>> hinted_minimum(const GtkShellWindow& shell_window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell_window.gtk_window()));
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &hints, &supplied) ||
        !(hints.flags & PMinSize))
        return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

// Told of a minimum above the current size, window managers enlarge the window to it first, and GTK may
// keep that interim size: the minimum is named only once the window is that large, and never above the
// size asked for.
TEST_F(GtkWindowTest, NamesTheMinimumSizeOnlyOnceTheWindowHasReachedIt) {
    const auto settled = [&](std::pair<int, int> wanted, std::optional<std::pair<int, int>> minimum) {
        return pump_until([&] { return size() == wanted && hinted_minimum(*window) == minimum; });
    };
    ASSERT_TRUE(settled({900, 540}, std::pair{900, 540}));  // not resizable: GTK fixes the size

    ASSERT_TRUE(window->set_resizable(true).has_value());
    // GTK names the page's own minimum, far below the current size.
    EXPECT_TRUE(pump_until([&] {
        const auto minimum = hinted_minimum(*window).value_or(std::pair{0, 0});
        return minimum.first < 900 && minimum.second < 540;
    })) << "a minimum above the current size";

    ASSERT_TRUE(window->set_inner_size_logical(1520, 900).has_value());
    EXPECT_TRUE(settled({1520, 900}, std::pair{1100, 700}));

    // A screen smaller than the minimum: the minimum follows the size asked for.
    ASSERT_TRUE(window->set_inner_size_logical(1000, 650).has_value());
    EXPECT_TRUE(settled({1000, 650}, std::pair{1000, 650}));

    ASSERT_TRUE(window->set_resizable(false).has_value());
    EXPECT_TRUE(settled({1000, 650}, std::pair{1000, 650}));  // GTK's fixed size again
}

TEST_F(GtkWindowTest, PageOperationsOutsideTheGrantAreRefused) {
    struct Case {
        PageMessage message;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {window_op("set_title", {{"value", "Neu"}}), std::nullopt},
        {window_op("set_title", {{"value", 3}}), "`value` must be a string"},
        {window_op("set_size", {{"width", 10}, {"height", 10}}), "window operation set_size not allowed"},
        {window_op("set_fullscreen"), "window operation set_fullscreen not allowed"},
        {window_op("Close"), "window operation Close not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.name);
        const auto result = dunekit::shell::run_page_window_operation(*window, kGrant, c.message);
        if (c.error)
            EXPECT_EQ(result, std::unexpected(*c.error));
        else
            EXPECT_TRUE(result.has_value());
    }
    EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Neu");
}

// What GTK paints the window with where the web view has not drawn.
std::array<int, 3> window_background(const GtkShellWindow& shell_window) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(shell_window.gtk_window()));
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR,
                          &colour, nullptr);
    const std::array<int, 3> rgb{static_cast<int>(std::lround(colour->red * 255)),
                                 static_cast<int>(std::lround(colour->green * 255)),
                                 static_cast<int>(std::lround(colour->blue * 255))};
    gdk_rgba_free(colour);
    return rgb;
}

// What the X server fills a newly exposed area of the native window with, before GTK draws.
std::optional<std::array<int, 3>> native_background(const GtkShellWindow& shell_window) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_pattern_t* pattern =
        gdk_window_get_background_pattern(gtk_widget_get_window(GTK_WIDGET(shell_window.gtk_window())));
    G_GNUC_END_IGNORE_DEPRECATIONS
    double red = 0, green = 0, blue = 0, alpha = 0;
    if (!pattern || cairo_pattern_get_rgba(pattern, &red, &green, &blue, &alpha) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return std::array{static_cast<int>(std::lround(red * 255)), static_cast<int>(std::lround(green * 255)),
                      static_cast<int>(std::lround(blue * 255))};
}

TEST_F(GtkWindowTest, PaintsTheWindowInItsBaseColourInBothLayers) {
    EXPECT_EQ(window_background(*window), (std::array{0x0a, 0x0a, 0x0c}));
    EXPECT_EQ(native_background(*window), (std::array{0x0a, 0x0a, 0x0c}));
}

TEST_F(GtkWindowTest, AnUnreadableBaseColourLeavesTheToolkitsOwn) {
    const GtkShellWindow plain(config(""), WEBKIT_WEB_VIEW(webkit_web_view_new()));
    const auto toolkit = window_background(plain);
    EXPECT_NE(toolkit, (std::array{0x0a, 0x0a, 0x0c}));
    for (const char* colour : {"#0a0a0", "black; } * { color: red", "nicht-farbe"}) {
        SCOPED_TRACE(colour);
        const GtkShellWindow other(config(colour), WEBKIT_WEB_VIEW(webkit_web_view_new()));
        EXPECT_EQ(window_background(other), toolkit);
    }
}

TEST_F(GtkWindowTest, OperationsOnAClosedWindowFailWithATextAndDoNotCrash) {
    ASSERT_TRUE(dunekit::shell::run_page_window_operation(*window, kGrant, window_op("close")).has_value());
    ASSERT_TRUE(pump_until([&] { return !window->alive(); }));
    EXPECT_EQ(window->set_title("x"), std::unexpected(std::string("window closed")));
    EXPECT_EQ(window->set_inner_size_logical(900, 540), std::unexpected(std::string("window closed")));
    EXPECT_FALSE(window->current_monitor().has_value());
    EXPECT_FALSE(window->start_dragging().has_value());
}
