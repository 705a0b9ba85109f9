#include "app/window_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_shell.hpp"

using dunekit::shell::Monitor;
using dunekit::testing::FakeApp;
using Ops = std::vector<std::string>;

namespace {

enum class Shape { Launcher, Update };

dunekit::shell::Status request(FakeApp& app, Shape shape) {
    return shape == Shape::Launcher ? dunekit::app::show_launcher(app)
                                    : dunekit::app::prepare_update_window(app);
}

const Ops kLauncherPrefix{"resizable true", "on_top false", "title DuneKIT", "logical_size 1520x900",
                          "current_monitor"};
const Ops kUpdatePrefix{"resizable false", "on_top true", "title DuneKIT Update", "logical_size 960x640",
                        "current_monitor"};

Ops concat(Ops a, const Ops& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(WindowShapes, CentresOnTheCurrentMonitorAtItsScale) {
    struct Case {
        const char* name;
        Shape shape;
        Monitor monitor;
        Ops placement;
    };
    const Case cases[] = {
        {"2560x1440 at 1.5",
         Shape::Launcher,
         {0, 0, 2560, 1440, 1.5},
         {"position 140,45", "physical_size 2280x1350"}},
        {"monitor smaller than the shape: top-left corner, never negative",
         Shape::Launcher,
         {0, 0, 1920, 1080, 1.5},
         {"position 0,0", "physical_size 2280x1350"}},
        {"1.25 on a monitor that is not at the origin",
         Shape::Update,
         {100, 50, 1920, 1080, 1.25},
         {"position 460,190", "physical_size 1200x800"}},
        {"1.75 on a monitor left of the primary",
         Shape::Launcher,
         {-3840, 0, 3840, 2160, 1.75},
         {"position -3250,292", "physical_size 2660x1575"}},
        {"halves round away from zero",
         Shape::Update,
         {0, 0, 1000, 1000, 1.0078125},
         {"position 16,177", "physical_size 968x645"}},
        {"NaN scale gives a zero size",
         Shape::Update,
         {10, 20, 1920, 1080, std::nan("")},
         {"position 970,560", "physical_size 0x0"}},
        {"an overflowing size saturates",
         Shape::Update,
         {0, 0, 1920, 1080, 1e12},
         {"position 0,0", "physical_size 2147483647x2147483647"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        app.main->current = c.monitor;
        ASSERT_TRUE(request(app, c.shape).has_value());
        const Ops& prefix = c.shape == Shape::Launcher ? kLauncherPrefix : kUpdatePrefix;
        EXPECT_EQ(app.main->ops, concat(concat(prefix, c.placement), {"focus"}));
    }
}

TEST(WindowShapes, SplashShapeAtScaleOneSevenFive) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.75};
    dunekit::app::shape_for_setup(app, /*update_pending=*/false);
    EXPECT_EQ(app.main->ops, (Ops{"title DuneKIT", "resizable false", "on_top true", "logical_size 900x540",
                                  "current_monitor", "position 492,247", "physical_size 1575x945", "focus"}));
}

TEST(WindowShapes, MonitorChoice) {
    const Monitor primary{0, 0, 1920, 1080, 1.0};
    struct Case {
        const char* name;
        std::expected<std::optional<Monitor>, std::string> current;
        std::expected<std::optional<Monitor>, std::string> primary;
        Ops after_prefix;
    };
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

TEST(WindowShapes, SetupShapingForAPendingUpdate) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 1920, 1080, 1.0};
    dunekit::app::shape_for_setup(app, /*update_pending=*/true);
    EXPECT_EQ(app.main->ops,
              (Ops{"title DuneKIT Update", "resizable false", "on_top true", "logical_size 960x640",
                   "current_monitor", "position 480,220", "physical_size 960x640", "focus"}));
}

TEST(WindowShapes, MissingMainWindow) {
    FakeApp app;
    app.main = nullptr;
    EXPECT_EQ(dunekit::app::show_launcher(app), std::unexpected(std::string("main window missing")));
    EXPECT_EQ(dunekit::app::prepare_update_window(app), std::unexpected(std::string("main window missing")));
    dunekit::app::shape_for_setup(app, true);  // does nothing, reports nothing
}

TEST(WindowShapes, FailingOperationsAreIgnoredAndEveryStepStillRuns) {
    FakeApp app;
    app.main->failing = true;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.5};
    EXPECT_TRUE(dunekit::app::show_launcher(app).has_value());
    EXPECT_EQ(app.main->ops,
              concat(kLauncherPrefix, {"position 140,45", "physical_size 2280x1350", "focus"}));
}

TEST(WindowShapes, RepeatedRequestsReapplyTheShape) {
    FakeApp app;
    app.main->current = Monitor{0, 0, 2560, 1440, 1.5};
    ASSERT_TRUE(dunekit::app::show_launcher(app).has_value());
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
