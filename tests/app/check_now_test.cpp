#include "app/check_now.hpp"

#include <gtest/gtest.h>

#include "app/updater_state.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

using dunekit::app::UpdaterState;
using dunekit::testing::FakeApp;
using dunekit::testing::TempDir;

// The setup hook as the shell calls it: the update check over the resource folder, then on the main thread
// the window's shape for its outcome and the one UpdaterState of the run. (The check writes its log beside
// this test program.)
TEST(SetupHook, RegistersTheStateOnceWithOrWithoutAWindow) {
    struct Case {
        const char* name;
        bool with_window;
        const char* latest;  // a local manifest, or none
        bool pending;
        const char* title;  // the window's title afterwards
    };
    const Case cases[] = {
        {"no update, window", true, nullptr, false, "title DuneKIT"},
        {"update, window", true, R"({"version":"9.0.0"})", true, "title DuneKIT Update"},
        {"update, no window: state all the same", false, R"({"version":"9.0.0"})", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir resources;
        resources.write("updater.json", R"({"manifest_url":"http://127.0.0.1:9/m"})");
        if (c.latest) resources.write("latest.json", c.latest);
        FakeApp app;
        app.resources = resources.path();
        if (!c.with_window) app.main = nullptr;

        // The check runs off the main thread: it touches neither the window nor the managed state; its
        // returned step does both, on the main thread.
        const auto finish = dunekit::app::check_now(app);
        if (c.with_window) {
            EXPECT_TRUE(app.main->ops.empty());
        }
        EXPECT_FALSE(app.managed_state.get<UpdaterState>());
        finish(app);

        const auto state = app.managed_state.get<UpdaterState>();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->assets_dir(), resources.path());
        EXPECT_EQ(state->pending().has_value(), c.pending);
        if (c.title) {
            ASSERT_FALSE(app.main->ops.empty());
            EXPECT_EQ(app.main->ops.front(), c.title);
        }

        // A second run of the hook finds its own answer but cannot replace the registered state.
        resources.write("latest.json", c.pending ? R"({"version":"0.0.1"})" : R"({"version":"9.0.0"})");
        dunekit::app::check_now(app)(app);
        EXPECT_EQ(app.managed_state.get<UpdaterState>(), state);
        EXPECT_EQ(state->pending().has_value(), c.pending);
    }
}
