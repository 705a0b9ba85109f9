// The real dunekit.exe under Wine against the stand-in WebView2 runtime (stand_in_webview2/): the start
// to the page's first answer and a clean exit, the page's files served on its origin, navigation kept
// on the page, the page's messages and the web view's settings.
#include <gtest/gtest.h>

#include <string>

#include "app/embedded_page.hpp"
#include "shell/embedded.hpp"
#include "web_view_run.hpp"

using dunekit::testing::close_step;
using dunekit::testing::TranscriptLine;
using dunekit::testing::WebViewRun;

namespace {

constexpr const char* kOrigin = "https://dunekit.invalid";

std::string joined(const TranscriptLine& line) {
    std::string text;
    for (const auto& field : line) text += (text.empty() ? "" : " | ") + field;
    return text;
}

// What every run must show: each call on the creating thread, no object used after its release, no
// event argument kept, the web view closed and the program ended with code 0.
void expect_clean_end(const WebViewRun& run) {
    const auto code = run.wait_exit();
    ASSERT_TRUE(code) << "the program did not end\n" << run.standard_error();
    EXPECT_EQ(*code, 0u) << run.standard_error();
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
    for (const auto& line : run.lines({"leak"})) ADD_FAILURE() << "kept: " << joined(line);
    EXPECT_FALSE(run.lines({"close"}).empty()) << "the controller was not closed";
}

// The answer to request `id` in the transcript, or empty.
std::string answer_to(const WebViewRun& run, int id) {
    const std::string start = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& line : run.lines({"answer"}))
        if (line.size() > 2 && line[2].starts_with(start)) return line[2];
    return "";
}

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
    // The page is served only through the filter of its own origin, never from the network.
    EXPECT_TRUE(run.lines({"network"}).empty());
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

}  // namespace
