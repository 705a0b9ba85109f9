#include "app/check_now.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/update_commands.hpp"
#include "app/updater_state.hpp"
#include "build_config.hpp"
#include "fake_shell.hpp"
#include "raw_server.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "update/trial.hpp"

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

// An https port that never answers (a plain server that waits for a request line a TLS client never sends)
// costs its connection limit once per update: the scheme that brought the manifest in the check is asked
// first by the download, for the release's signature and its file alike.
TEST(SetupHook, TheSchemeThatAnsweredInTheCheckIsAskedFirstByTheDownload) {
    // The check keeps its records beside the program that runs it: this test's own, for this test alone.
    const auto records = dunekit::update::executable_folder();
    ASSERT_TRUE(records);
    const auto manifest_time = *records / "dunekit_manifest_time.txt";
    std::filesystem::remove(manifest_time);
    std::string release(8192, '\0');
    for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 7);
    const std::string release_signature = dunekit::testing::sign_bytes(release, "version:0.2.0");
    std::string manifest;
    std::string manifest_signature;
    std::atomic<int> handshakes{0};
    std::vector<std::string> requested;
    std::mutex mutex;
    dunekit::testing::RawServer server([&](const std::string& request) -> std::string {
        if (!request.starts_with("GET ")) {
            ++handshakes;  // left unanswered until the client gives up
            return "";
        }
        const std::string target = request.substr(4, request.find(' ', 4) - 4);
        {
            const std::lock_guard lock(mutex);
            requested.push_back(target);
        }
        const std::string* served = target == "/m"                     ? &manifest
                                    : target == "/m.minisig"           ? &manifest_signature
                                    : target == "/dunekit.exe"         ? &release
                                    : target == "/dunekit.exe.minisig" ? &release_signature
                                                                       : nullptr;
        if (!served) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(served->size()) + "\r\n\r\n" + *served;
    });
    const std::string https = "https://" + server.url("").substr(7);
    manifest = R"({"version":"0.2.0","download_url":")" + https + R"(/dunekit.exe"})";
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    manifest_signature = dunekit::testing::sign_bytes(
        manifest,
        dunekit::testing::manifest_comment(now.time_since_epoch().count(), dunekit::UPDATE_CHANNEL));
    TempDir resources;
    resources.write("updater.json", R"({"manifest_url":")" + https + R"(/m"})");
    FakeApp app;
    app.resources = resources.path();

    const auto check_started = std::chrono::steady_clock::now();
    dunekit::app::check_now(app)(app);
    const std::chrono::duration<double> check_seconds = std::chrono::steady_clock::now() - check_started;
    const auto state = app.managed_state.get<UpdaterState>();
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->pending()) << "the manifest came over plain http";
    EXPECT_EQ(handshakes.load(), 1);

    TempDir install;
    dunekit::update::DownloadSettings settings;
    settings.public_key = dunekit::testing::public_key_line();
    settings.executable_path = [&]() -> std::expected<std::filesystem::path, std::string> {
        return install.path() / "dunekit";
    };
    settings.sleep = [](std::chrono::milliseconds) {};
    const auto download_started = std::chrono::steady_clock::now();
    ASSERT_EQ(dunekit::app::start_download(app, state, settings), "null");
    // The job has ended once the download may be claimed again.
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ended = state->begin_download();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended);
    state->end_download();
    const std::chrono::duration<double> download_seconds =
        std::chrono::steady_clock::now() - download_started;
    std::filesystem::remove(manifest_time);

    ASSERT_FALSE(app.events.empty());
    EXPECT_EQ(app.events.back().first, "update-ready") << app.events.back().second;
    EXPECT_EQ(handshakes.load(), 1) << "the dead https port was waited for in the check alone";
    EXPECT_EQ(requested,
              (std::vector<std::string>{"/m", "/m.minisig", "/dunekit.exe.minisig", "/dunekit.exe"}));
    std::printf("dead https port: check %.2f s, download %.2f s\n", check_seconds.count(),
                download_seconds.count());
}
