// The real dunekit.exe under Wine against the stand-in WebView2 runtime (stand_in_webview2/): the start
// to the page's first answer and a clean exit, the page's files served on its origin, navigation kept
// on the page, the page's messages and the web view's settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/embedded_page.hpp"
#include "page_sequence.hpp"
#include "shell/embedded.hpp"
#include "web_view_run.hpp"

using dunekit::testing::answer_to;
using dunekit::testing::close_step;
using dunekit::testing::expect_clean_end;
using dunekit::testing::joined;
using dunekit::testing::page_sequence;
using dunekit::testing::script_of;
using dunekit::testing::TranscriptLine;
using dunekit::testing::WebViewRun;

namespace {

constexpr const char* kOrigin = "https://dunekit.invalid";

const std::string kBootStateStep =
    "post {\"id\":1,\"kind\":\"command\",\"command\":\"get_boot_state\",\"args\":{}}\n";

TEST(WebView, StartsAnswersThePageAndEndsCleanly) {
    WebViewRun run(
        "post {\"id\":1,\"kind\":\"command\",\"command\":\"get_boot_state\",\"args\":{}}\n"
        "wait-answer 1\n" +
        close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"document", "1"})) << run.standard_error();
    ASSERT_TRUE(run.wait_for({"waited", "wait-answer", "1"})) << run.standard_error();
    EXPECT_TRUE(answer_to(run, 1).starts_with("{\"id\":1,\"ok\":{\"mode\":")) << answer_to(run, 1);
    expect_clean_end(run);
    // The first address is the page's document on its own origin.
    const auto navigated = run.lines({"navigate"});
    ASSERT_EQ(navigated.size(), 1u);
    EXPECT_EQ(navigated[0][1], std::string(kOrigin) + "/index.html");
    // The web view's first paint has the boot view's colour: given to the runtime before it starts.
    const auto environment = run.lines({"create-environment"});
    ASSERT_EQ(environment.size(), 1u);
    EXPECT_EQ(environment[0][2], "FF070709");
    // The page is served only through the filter of its own origin, never from the network.
    EXPECT_TRUE(run.lines({"network"}).empty());
}

HWND window_of(DWORD pid);

// The page's normal start as the page itself plays it: its boot state (the splash), the splash's end
// (the launcher) and the title bar's close button, which ends the program cleanly.
TEST(WebView, ThePagesNormalStartRunsToItsClose) {
    WebViewRun run(script_of(page_sequence("normal_start")));
    ASSERT_TRUE(run.start());
    expect_clean_end(run);
    EXPECT_TRUE(answer_to(run, 1).starts_with(R"({"id":1,"ok":{"mode":"splash","version":"0.1.1")"))
        << answer_to(run, 1);
    EXPECT_EQ(answer_to(run, 2), R"({"id":2,"ok":null})");
    for (const auto& line : run.lines({"answer"}))
        EXPECT_EQ(line[2].find("\"error\""), std::string::npos) << joined(line);
    EXPECT_FALSE(run.lines({"steps-done"}).empty()) << "the program ended before the page's last step";
}

// One launcher per install: a second start in the same folder ends at once and brings the first one's
// window forward, restored from the task bar and in front of another program's window; the lock that keeps
// it out leaves nothing in the folder.
TEST(WebView, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    WebViewRun run(kBootStateStep + "wait-answer 1\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    const HWND first = window_of(run.process_id());
    ASSERT_TRUE(first) << "no window";
    ::ShowWindow(first, SW_MINIMIZE);
    ASSERT_TRUE(run.wait_for({"visible", "false"})) << "not minimised";
    // Another program's window has the foreground meanwhile.
    const HWND other =
        ::CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                          nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    ::SetForegroundWindow(other);

    const auto again = run.run_again();
    ASSERT_TRUE(again) << "the second start did not end";
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(run.read("stderr-again.txt").find("already runs"), std::string::npos)
        << "the second start found no window to bring forward";
    bool forward = false;
    for (int tries = 0; tries < 300 && !forward; ++tries) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        forward = !::IsIconic(first) && ::GetForegroundWindow() == first;
        if (!forward) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(forward) << "the first window stays " << (::IsIconic(first) ? "minimised" : "behind");
    // The page is shown to the web view again (it was hidden while minimised).
    std::string last_visible;
    for (int tries = 0; tries < 100 && last_visible != "true"; ++tries) {
        for (const auto& line : run.lines({"visible"})) last_visible = line.at(1);
        if (last_visible != "true") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(last_visible, "true") << "the page was not shown again";
    ::DestroyWindow(other);
    // The first one is closed as the user closes it.
    ::PostMessageW(first, WM_CLOSE, 0, 0);
    expect_clean_end(run);
    EXPECT_FALSE(std::filesystem::exists(run.folder() / "dunekit.lock"));
}

// ---- served files ----

struct Served {
    std::string name;
    std::string path;      // asked for on the page's origin
    int status;            // 200 or 404
    std::string embedded;  // the embedded file whose bytes and type answer it, when 200
};

std::vector<Served> served_cases() {
    std::vector<Served> cases;
    for (const auto& file : dunekit::app::embedded_page().files)
        cases.push_back(
            {"Embedded " + std::string(file.path), std::string(file.path), 200, std::string(file.path)});
    cases.push_back({"TheRootIsNoFile", "/", 404, ""});
    cases.push_back({"AnUnknownPath", "/assets/nothing-here.js", 404, ""});
    cases.push_back({"APathBelowAFile", "/index.html/x", 404, ""});
    cases.push_back(
        {"AQueryStringAndFragmentAreNotPartOfThePath", "/logo_clear.png?v=2#top", 200, "/logo_clear.png"});
    return cases;
}

TEST(WebView, ServesEachEmbeddedFileWithItsTypeAndBytes) {
    const auto cases = served_cases();
    std::string script;
    for (const auto& c : cases) script += "request " + std::string(kOrigin) + c.path + "\n";
    WebViewRun run(script + "wait-document 1\n" + close_step(1));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    const auto page = dunekit::app::embedded_page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto responses = run.lines({"response", std::string(kOrigin) + c.path});
        ASSERT_FALSE(responses.empty()) << "no answer";
        const TranscriptLine& response = responses.back();
        ASSERT_GE(response.size(), 5u) << joined(response);
        EXPECT_EQ(response[2], std::to_string(c.status));
        if (c.status != 200) continue;
        const auto expected = dunekit::shell::serve_embedded(page, c.embedded);
        ASSERT_TRUE(expected) << expected.error();
        EXPECT_EQ(response[3], "Content-Type: " + std::string(expected->content_type));
        EXPECT_TRUE(run.read(response[4]) == expected->bytes) << "the bytes differ from the embedded ones";
    }
}

// ---- navigation ----

struct Navigation {
    const char* name;
    const char* step;  // "navigate" (a link or script), "drop" (a file dropped on the window)
    const char* uri;
    const char* outcome;  // "allowed" or "cancelled"
};

const Navigation kNavigations[] = {
    {"AForeignSite", "navigate", "https://example.com/", "cancelled"},
    {"ALookAlikeHost", "navigate", "https://dunekit.invalid.example/index.html", "cancelled"},
    {"AHostWithTheOriginAsPrefix", "navigate", "https://dunekit.invalidx/index.html", "cancelled"},
    {"TheOriginWithAPort", "navigate", "https://dunekit.invalid:8443/index.html", "cancelled"},
    {"TheOriginWithUserInformation", "navigate", "https://user@dunekit.invalid/index.html", "cancelled"},
    {"PlainHttp", "navigate", "http://dunekit.invalid/index.html", "cancelled"},
    {"ALocalFile", "navigate", "file:///C:/windows/win.ini", "cancelled"},
    {"ADroppedFile", "drop", "file:///C:/users/Public/notes.txt", "cancelled"},
    {"ADroppedLink", "drop", "https://example.com/download.exe", "cancelled"},
    {"ThePagesOwnDocument", "navigate", "https://dunekit.invalid/index.html", "allowed"},
};

TEST(WebView, KeepsNavigationOnThePage) {
    std::string script;
    for (const auto& c : kNavigations) script += std::string(c.step) + " " + c.uri + "\n";
    script += "new-window https://example.com/popup\n";
    WebViewRun run(script + close_step(1));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    for (const auto& c : kNavigations) {
        SCOPED_TRACE(c.name);
        const char* cause = std::string_view(c.step) == "drop" ? "drop" : "page";
        const auto seen = run.lines({"navigation", cause, c.uri});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0][3], c.outcome);
    }
    // A new window is never opened; the page's own document loaded again is the second document.
    EXPECT_EQ(run.lines({"new-window", "https://example.com/popup", "handled"}).size(), 1u);
    EXPECT_EQ(run.lines({"document"}).size(), 2u);
    EXPECT_TRUE(run.lines({"network"}).empty());
}

// ---- settings ----

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

struct Setting {
    const char* name;
    const char* setting;  // of ICoreWebView2Settings (1 to 3)
    bool on;
};

const Setting kSettings[] = {
    {"ScriptExecutionIsOn", "IsScriptEnabled", true},
    {"PageMessagesAreOn", "IsWebMessageEnabled", true},
    {"ZoomByKeyboardShortcutsIsOff", "IsZoomControlEnabled", false},
    {"BrowserAcceleratorKeysAreOn", "AreBrowserAcceleratorKeysEnabled", true},
    {"DeveloperToolsFollowTheBuild", "AreDevToolsEnabled", kDebugBuild},
    // The page is the whole interface, not a browser: no browser menu, no status bar.
    {"NoDefaultContextMenu", "AreDefaultContextMenusEnabled", false},
    {"NoStatusBar", "IsStatusBarEnabled", false},
    // The rest keep the web view's defaults.
    {"ScriptDialogsKeepTheirDefault", "AreDefaultScriptDialogsEnabled", true},
    {"ErrorPageKeepsItsDefault", "IsBuiltInErrorPageEnabled", true},
};

class Settings : public ::testing::TestWithParam<bool> {};

// As in effect when the first document loads; on a runtime with and without the third settings
// interface (which holds the browser's keys), where the program must start all the same.
TEST_P(Settings, AreThoseOfTheConfigurationWhenThePageLoads) {
    const bool settings3 = GetParam();
    WebViewRun run(std::string(settings3 ? "" : "no-settings3\n") +
                   "post {\"id\":1,\"kind\":\"command\",\"command\":\"get_boot_state\",\"args\":{}}\n"
                   "wait-answer 1\n" +
                   close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    for (const auto& c : kSettings) {
        SCOPED_TRACE(c.name);
        const auto effective = run.lines({"effective", c.setting});
        ASSERT_EQ(effective.size(), 1u);
        EXPECT_EQ(effective[0][2], c.on ? "true" : "false");
    }
    EXPECT_FALSE(answer_to(run, 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, Settings, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "WithSettings3" : "WithoutSettings3"; });

// ---- the page's messages ----

struct Message {
    const char* name;
    std::string step;    // how the message reaches the program
    int id;              // the request id it carries
    const char* answer;  // how its answer starts after the id, or null for none at all
};

std::string command(int id, const char* name) {
    return "{\"id\":" + std::to_string(id) + ",\"kind\":\"command\",\"command\":\"" + name +
           "\",\"args\":{}}";
}

const Message kMessages[] = {
    {"ACommand", "post " + command(1, "get_boot_state"), 1, "\"ok\":{\"mode\":"},
    {"AnUnknownCommand", "post " + command(2, "format_disk"), 2, "\"error\":"},
    {"AWindowOperationOutsideTheGrant", "post {\"id\":3,\"kind\":\"window\",\"op\":\"set_decorations\"}", 3,
     "\"error\":"},
    {"AWindowOperationOfTheGrant", "post {\"id\":4,\"kind\":\"window\",\"op\":\"set_focus\"}", 4,
     "\"ok\":null"},
    {"AnUnknownKind", "post {\"id\":5,\"kind\":\"plugin\",\"command\":\"get_boot_state\"}", 5, "\"error\":"},
    {"AForeignSender", "post-from https://example.com/ " + command(6, "get_boot_state"), 6, nullptr},
    {"ALookAlikeSender", "post-from https://dunekit.invalid.example/ " + command(7, "get_boot_state"), 7,
     nullptr},
    {"AMessageThatIsNoString", "post-json " + command(8, "get_boot_state"), 8, nullptr},
    {"NotJson", "post {\"id\":9,", 9, nullptr},
};

TEST(WebView, AnswersThePagesMessagesByTheirIdAndNoOneElse) {
    std::string script;
    for (const auto& c : kMessages) script += c.step + "\n";
    // Without an id a message cannot be answered; the one after it shows the program still listens.
    script += "post {\"kind\":\"command\",\"command\":\"get_boot_state\",\"args\":{}}\n";
    script += "post " + command(10, "get_boot_state") + "\nwait-answer 10\n";
    WebViewRun run(script + close_step(11));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    for (const auto& c : kMessages) {
        SCOPED_TRACE(c.name);
        const std::string answer = answer_to(run, c.id);
        if (!c.answer) {
            EXPECT_EQ(answer, "");
            continue;
        }
        EXPECT_TRUE(answer.starts_with("{\"id\":" + std::to_string(c.id) + "," + c.answer)) << answer;
    }
    EXPECT_FALSE(answer_to(run, 10).empty());
    for (const auto& line : run.lines({"answer"}))
        EXPECT_TRUE(line.size() > 2 && line[2].starts_with("{\"id\":")) << joined(line);
}

// ---- the web view's bounds ----

double test_scale() {
    const char* scale = std::getenv("DUNEKIT_TEST_SCALE");
    return scale ? std::atof(scale) : 1.0;
}

struct Bounds {
    const char* name;
    const char* command;  // that gives the window its shape
    int width, height;    // of the shape, in logical pixels
    bool resizable;       // then a border is left to the window for its resize edges
};

const Bounds kBounds[] = {
    {"Splash", "get_boot_state", 900, 540, false},
    {"Update", "prepare_update_window", 960, 640, false},
    {"Launcher", "splash_done", 1520, 900, true},
};

// The page area given to the controller for each shape, in physical pixels of the monitor's scale.
TEST(WebView, BoundsFollowEachShapeAtTheMonitorsScale) {
    std::string script;
    int id = 0;
    for (const auto& c : kBounds) {
        ++id;
        script += "post " + command(id, c.command) + "\nwait-answer " + std::to_string(id) + "\n";
    }
    WebViewRun run(script + close_step(++id));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    const double scale = test_scale();
    // The work area in physical pixels, as the program sees it.
    ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const int work_width = monitor.rcWork.right - monitor.rcWork.left;
    const int work_height = monitor.rcWork.bottom - monitor.rcWork.top;
    const auto lines = run.transcript();
    id = 0;
    for (const auto& c : kBounds) {
        SCOPED_TRACE(c.name);
        // The bounds last given before the command's answer.
        const std::string answer = "{\"id\":" + std::to_string(++id) + ",";
        std::string bounds;
        for (const auto& line : lines) {
            if (line[0] == "bounds") bounds = line[1];
            if (line[0] == "answer" && line[2].starts_with(answer)) break;
        }
        const int border = c.resizable ? std::max(1, static_cast<int>(4 * scale + 0.5)) : 0;
        // A shape larger than the monitor's work area is held inside it.
        const int width = std::min(static_cast<int>(c.width * scale + 0.5), work_width);
        const int height = std::min(static_cast<int>(c.height * scale + 0.5), work_height);
        EXPECT_EQ(bounds, std::to_string(border) + " " + std::to_string(border) + " " +
                              std::to_string(width - border) + " " + std::to_string(height - border));
    }
}

// ---- the window's life around the web view ----

HWND window_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{pid};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t class_name[64] = {};
            ::GetClassNameW(hwnd, class_name, 64);
            if (owner != s.pid || std::wstring_view(class_name) == L"StandInWebView2Queue" ||
                ::GetWindowTextLengthW(hwnd) == 0)
                return TRUE;
            s.found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Minimised, the page is hidden from the web view (it stops drawing and animating) and shown again on
// restore; a move of the window is told to the web view, which places its pop-ups by it; a drag that the
// page asks for after the button is up starts no move loop.
TEST(WebView, FollowsTheWindowsMinimiseRestoreAndMove) {
    WebViewRun run(kBootStateStep + "wait-answer 1\n" +
                   "post {\"id\":2,\"kind\":\"window\",\"op\":\"start_dragging\"}\nwait-answer 2\n"
                   "post {\"id\":3,\"kind\":\"window\",\"op\":\"minimize\"}\nwait-answer 3\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    const HWND window = window_of(run.process_id());
    ASSERT_TRUE(window);
    EXPECT_TRUE(run.wait_for({"visible", "false"}, 30)) << "the page stayed visible while minimised";
    ::ShowWindowAsync(window, SW_RESTORE);
    EXPECT_TRUE(run.wait_for({"visible", "true"}, 30)) << "the page was not shown again";
    const auto moves_before = run.lines({"parent-moved"}).size();
    RECT area{};
    ::GetWindowRect(window, &area);
    ::SetWindowPos(window, nullptr, area.left + 40, area.top + 30, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int tries = 0; tries < 300 && run.lines({"parent-moved"}).size() == moves_before; ++tries)
        ::Sleep(100);
    EXPECT_GT(run.lines({"parent-moved"}).size(), moves_before) << "the move was not told to the web view";
    // The pointer moves with no button down: a window in a move loop would follow it.
    ::GetWindowRect(window, &area);
    ::SetCursorPos(area.left + 300, area.top + 200);
    ::SetCursorPos(area.left + 500, area.top + 400);
    const auto moves_after_pointer = run.lines({"parent-moved"}).size();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    expect_clean_end(run);
    EXPECT_EQ(run.lines({"parent-moved"}).size(), moves_after_pointer) << "the window followed the pointer";
}

struct OutsideSize {
    const char* name;
    std::string steps;  // that give the window its shape
    bool takes_it;
};

class OutsideSizes : public ::testing::TestWithParam<OutsideSize> {};

// The system may move a window that is not resizable but not resize it (Win+arrow snapping sends such a
// change); the launcher, which is resizable, takes the new size.
TEST_P(OutsideSizes, OnlyAResizableShapeTakesThem) {
    WebViewRun run(kBootStateStep + "wait-answer 1\n" + GetParam().steps);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    const HWND window = window_of(run.process_id());
    ASSERT_TRUE(window);
    ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    RECT before{};
    ::GetWindowRect(window, &before);
    ::SetWindowPos(window, nullptr, 0, 0, 1200, 760, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT after{};
    ::GetWindowRect(window, &after);
    if (GetParam().takes_it) {
        EXPECT_EQ(after.right - after.left, 1200);
        EXPECT_EQ(after.bottom - after.top, 760);
    } else {
        EXPECT_EQ(after.right - after.left, before.right - before.left) << "resized from outside";
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    }
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    expect_clean_end(run);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OutsideSizes,
    ::testing::Values(
        OutsideSize{"Splash", "", false},
        OutsideSize{"Update", "post " + command(2, "prepare_update_window") + "\nwait-answer 2\n", false},
        OutsideSize{"Launcher", "post " + command(2, "splash_done") + "\nwait-answer 2\n", true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
