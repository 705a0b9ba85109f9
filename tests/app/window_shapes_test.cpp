/*
 * Checks how the main window is shaped for the launcher, the update and the splash. The tests set
 * what a FakeApp's window answers to monitor queries, run a shaping function and compare the
 * window's recorded operations with an exact list, so the order of the calls is tested too. The
 * logical size is set before a monitor is asked for; position and physical size follow only if one
 * is known, and focus comes last. The arithmetic underneath, place_window and to_physical, is also
 * tested directly with numbers.
 */
#include "app/window_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "fake_shell.hpp"

using dunekit::shell::Monitor;
using dunekit::testing::FakeApp;
using Ops = std::vector<std::string>;

namespace {

enum class Shape { Launcher, Update };

// Lets a table of cases pick the function to run. The splash has no entry because it is reached
// through shape_for_setup, which has no status to return.
dunekit::shell::Status request(FakeApp& app, Shape shape) {
    return shape == Shape::Launcher ? dunekit::app::show_launcher(app)
                                    : dunekit::app::prepare_update_window(app);
}

// What is done before any monitor is known. The logical size is part of it, so a window that
// cannot be placed still gets its size.
const Ops kLauncherPrefix{"resizable true", "on_top false", "title DuneKIT", "logical_size 1520x900",
                          "current_monitor"};
const Ops kUpdatePrefix{"resizable false", "on_top true", "title DuneKIT Update", "logical_size 960x640",
                        "current_monitor"};

// Takes the first list by value and appends to that copy, so the shared prefixes stay unchanged.
Ops concat(Ops a, const Ops& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The size is the logical size times the scale, cut down to the monitor, and the position is half
// of what is left over, added to the monitor's origin.
TEST(WindowShapes, CentresOnTheCurrentMonitorAtItsScale) {
    struct Case {
        const char* name;
        Shape shape;
        Monitor monitor;
        Ops placement;
    };
    // First case: 1520x900 at 1.5 is 2280x1350, which leaves 280 and 90, so the corner is 140,45.
    // At 1.75 the height is 1575 of 2160, and half of the remaining 585 is cut to 292. With the
    // scale 1.0078125 the width 967.5 rounds to 968. A size of zero puts the corner at the
    // monitor's middle: 10 + 960 and 20 + 540.
    const Case cases[] = {
        {"2560x1440 at 1.5",
         Shape::Launcher,
         {0, 0, 2560, 1440, 1.5, {}},
         {"position 140,45", "physical_size 2280x1350"}},
        {"monitor smaller than the shape: top-left corner, never negative, never larger than the monitor",
         Shape::Launcher,
         {0, 0, 1920, 1080, 1.5, {}},
         {"position 0,0", "physical_size 1920x1080"}},
        {"1.25 on a monitor that is not at the origin",
         Shape::Update,
         {100, 50, 1920, 1080, 1.25, {}},
         {"position 460,190", "physical_size 1200x800"}},
        {"1.75 on a monitor left of the primary",
         Shape::Launcher,
         {-3840, 0, 3840, 2160, 1.75, {}},
         {"position -3250,292", "physical_size 2660x1575"}},
        {"halves round away from zero",
         Shape::Update,
         {0, 0, 1000, 1000, 1.0078125, {}},
         {"position 16,177", "physical_size 968x645"}},
        {"NaN scale gives a zero size",
         Shape::Update,
         {10, 20, 1920, 1080, std::nan(""), {}},
         {"position 970,560", "physical_size 0x0"}},
        {"an overflowing size saturates, then fills the monitor",
         Shape::Update,
         {0, 0, 1920, 1080, 1e12, {}},
         {"position 0,0", "physical_size 1920x1080"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        app.main->current = c.monitor;
        ASSERT_TRUE(request(app, c.shape).has_value());
        const Ops& prefix = c.shape == Shape::Launcher ? kLauncherPrefix : kUpdatePrefix;
        // Compares the complete list, so an extra, missing or reordered call fails the test.
        EXPECT_EQ(app.main->ops, concat(concat(prefix, c.placement), {"focus"}));
    }
}

// Each shape fits the monitor's work area: smaller screens, panels on any side, scales above 1.
TEST(WindowShapes, PlacementFitsTheWorkArea) {
    using dunekit::shell::Area;
    struct Size {
        double width, height;
    };
    // The three shapes in logical units, before any scale is applied.
    constexpr Size kLauncher{1520, 900}, kUpdate{960, 640}, kSplash{900, 540};
    struct Case {
        const char* name;
        Monitor monitor;
        Size shape;
        Area placed;
    };
    // Size is limited by the work area, but centring uses the whole monitor; the result is then
    // moved into the work area if it sticks out. With 1366x768 and a work area 650 high, the
    // update shape is centred at y = (768 - 640) / 2 = 64 and would end at 704, so it moves up to
    // 650 - 640 = 10. An empty area stands for the whole monitor.
    const Case cases[] = {
        {"fits: centred", {0, 0, 1920, 1080, 1.0, {}}, kLauncher, {200, 90, 1520, 900}},
        {"fits beside a bottom panel: still centred on the whole monitor",
         {0, 0, 1920, 1080, 1.0, Area{0, 0, 1920, 1050}},
         kLauncher,
         {200, 90, 1520, 900}},
        {"1366x768: the launcher fills it", {0, 0, 1366, 768, 1.0, {}}, kLauncher, {0, 0, 1366, 768}},
        {"1366x768: the update shape fits, centred",
         {0, 0, 1366, 768, 1.0, {}},
         kUpdate,
         {203, 64, 960, 640}},
        {"1366x768: the splash fits, centred", {0, 0, 1366, 768, 1.0, {}}, kSplash, {233, 114, 900, 540}},
        {"1366x768 with a bottom panel: the launcher fills the work area",
         {0, 0, 1366, 768, 1.0, Area{0, 0, 1366, 740}},
         kLauncher,
         {0, 0, 1366, 740}},
        {"1366x768 with a top panel: below it",
         {0, 0, 1366, 768, 1.0, Area{0, 32, 1366, 736}},
         kLauncher,
         {0, 32, 1366, 736}},
        {"a centred shape that would reach under a panel is pulled out from under it",
         {0, 0, 1366, 768, 1.0, Area{0, 0, 1366, 650}},
         kUpdate,
         {203, 10, 960, 640}},
        {"1366x768 with a left panel: right of it",
         {0, 0, 1366, 768, 1.0, Area{48, 0, 1318, 768}},
         kLauncher,
         {48, 0, 1318, 768}},
        {"1920x1080 at 1.5: the launcher (2280x1350) fills it",
         {0, 0, 1920, 1080, 1.5, {}},
         kLauncher,
         {0, 0, 1920, 1080}},
        {"1920x1080 at 1.5: the update shape (1440x960) fits",
         {0, 0, 1920, 1080, 1.5, {}},
         kUpdate,
         {240, 60, 1440, 960}},
        {"1920x1080 at 2: the splash (1800x1080) fills the height",
         {0, 0, 1920, 1080, 2.0, {}},
         kSplash,
         {60, 0, 1800, 1080}},
        {"a second monitor right of the first at 2 with a top panel",
         {1920, 0, 2560, 1440, 2.0, Area{1920, 56, 2560, 1384}},
         kLauncher,
         {1920, 56, 2560, 1384}},
        {"a monitor left of the primary", {-1366, 0, 1366, 768, 1.0, {}}, kLauncher, {-1366, 0, 1366, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Area got = dunekit::app::place_window(c.monitor, c.shape.width, c.shape.height);
        // Comparing tuples needs no operator== on Area. The outer parentheses keep the macro from
        // splitting its arguments at the commas inside the braces.
        EXPECT_EQ((std::tuple{got.x, got.y, got.width, got.height}),
                  (std::tuple{c.placed.x, c.placed.y, c.placed.width, c.placed.height}));
    }
}

// 900x540 at 1.75 is 1575x945; the remaining 985 and 495 are halved and cut to 492 and 247. The
// title comes first here, while the other two functions set it after the window flags.
TEST(WindowShapes, SplashShapeAtScaleOneSevenFive) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.75, {}};
    dunekit::app::shape_for_setup(app, /*update_pending=*/false);
    EXPECT_EQ(app.main->ops, (Ops{"title DuneKIT", "resizable false", "on_top true", "logical_size 900x540",
                                  "current_monitor", "position 492,247", "physical_size 1575x945", "focus"}));
}

// The primary monitor is a fallback for a failed query only. A successful answer without a monitor
// ends the search, although a primary is available in that case.
TEST(WindowShapes, MonitorChoice) {
    const Monitor primary{0, 0, 1920, 1080, 1.0, {}};
    struct Case {
        const char* name;
        std::expected<std::optional<Monitor>, std::string> current;
        std::expected<std::optional<Monitor>, std::string> primary;
        Ops after_prefix;
    };
    // On the primary, 960x640 leaves 960 and 440, hence the corner 480,220.
    const Case cases[] = {
        {"current fails: primary is asked",
         std::unexpected("no current"),
         primary,
         {"primary_monitor", "position 480,220", "physical_size 960x640", "focus"}},
        {"current answers without a monitor: final, not moved", std::optional<Monitor>{}, primary, {"focus"}},
        {"neither known: logical size only, focused",
         std::unexpected("no current"),
         std::unexpected("no primary"),
         {"primary_monitor", "focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        app.main->current = c.current;
        app.main->primary = c.primary;
        ASSERT_TRUE(dunekit::app::prepare_update_window(app).has_value());
        EXPECT_EQ(app.main->ops, concat(kUpdatePrefix, c.after_prefix));
    }
}

// With an update pending, setup gives the window the update's title and size in place of the
// splash's.
TEST(WindowShapes, SetupShapingForAPendingUpdate) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 1920, 1080, 1.0, {}};
    dunekit::app::shape_for_setup(app, /*update_pending=*/true);
    EXPECT_EQ(app.main->ops,
              (Ops{"title DuneKIT Update", "resizable false", "on_top true", "logical_size 960x640",
                   "current_monitor", "position 480,220", "physical_size 960x640", "focus"}));
}

TEST(WindowShapes, MissingMainWindow) {
    FakeApp app;
    // Makes FakeApp::window return null for "main", as if the window did not exist.
    app.main = nullptr;
    EXPECT_EQ(dunekit::app::show_launcher(app), std::unexpected(std::string("main window missing")));
    EXPECT_EQ(dunekit::app::prepare_update_window(app), std::unexpected(std::string("main window missing")));
    dunekit::app::shape_for_setup(app, true);  // does nothing, reports nothing
}

TEST(WindowShapes, FailingOperationsAreIgnoredAndEveryStepStillRuns) {
    FakeApp app;
    // Affects the setters but not the monitor queries, so the placement is still computed and has
    // to be attempted in full.
    app.main->failing = true;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.5, {}};
    EXPECT_TRUE(dunekit::app::show_launcher(app).has_value());
    EXPECT_EQ(app.main->ops,
              concat(kLauncherPrefix, {"position 140,45", "physical_size 2280x1350", "focus"}));
}

TEST(WindowShapes, RepeatedRequestsReapplyTheShape) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.5, {}};
    ASSERT_TRUE(dunekit::app::show_launcher(app).has_value());
    // A copy, because ops keeps growing with the second request. The second run must add the same
    // steps again, not skip those already in effect.
    const Ops once = app.main->ops;
    ASSERT_TRUE(dunekit::app::show_launcher(app).has_value());
    EXPECT_EQ(app.main->ops, concat(once, once));
}

TEST(WindowShapes, ToPhysical) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double logical, scale;
        std::int32_t expected;
    };
    // Halves go away from zero: 1 x 2.5 = 2.5 gives 3, and -2.5 gives -3. Products outside the
    // 32-bit range stop at its ends, so 3e9 gives 2147483647, and NaN gives 0. Casting such
    // doubles to an integer directly would be undefined behaviour.
    const Case cases[] = {
        {1520, 1.5, 2280},    {900, 1.75, 1575},
        {1, 2.5, 3},          {-1, 2.5, -3},
        {0.5, 1, 1},          {-0.5, 1, -1},
        {3e9, 1, kMax},       {-3e9, 1, kMin},
        {std::nan(""), 1, 0}, {1, std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logical << " x " << c.scale);
        EXPECT_EQ(dunekit::app::to_physical(c.logical, c.scale), c.expected);
    }
}
