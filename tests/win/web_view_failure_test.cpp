// dunekit.exe under Wine when the stand-in WebView2 runtime fails: the runtime missing only when the
// environment is created (the window already stands), a user-data folder still held by the instance
// before, access denied, no third settings interface, the page's process and the browser process lost,
// and answers due to a document that has been reloaded.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "message_box.hpp"
#include "os/win/wide_text.hpp"
#include "shell/win/missing_runtime.hpp"
#include "web_view_run.hpp"

using dunekit::os::win::widen;
using dunekit::testing::answer_to;
using dunekit::testing::close_step;
using dunekit::testing::covered_by_own_window;
using dunekit::testing::expect_clean_end;
using dunekit::testing::find_message_box;
using dunekit::testing::MessageBoxSeen;
using dunekit::testing::WebViewRun;
namespace win = dunekit::shell::win;

namespace {

const std::string kBootState =
    "post {\"id\":1,\"kind\":\"command\",\"command\":\"get_boot_state\",\"args\":{}}\n";

// Waits for the program's message box; none when the program ends first or after the bound.
std::optional<MessageBoxSeen> wait_for_box(const WebViewRun& run) {
    for (int tries = 0; tries < 900; ++tries) {
        if (auto box = find_message_box(run.process_id())) return box;
        if (run.wait_exit(0)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

bool shows(const MessageBoxSeen& box, const std::string& text) {
    return std::find(box.texts.begin(), box.texts.end(), widen(text)) != box.texts.end();
}

// ---- the runtime missing when the environment is created ----

class LateRuntimeMissing : public ::testing::TestWithParam<const char*> {};

TEST_P(LateRuntimeMissing, HidesTheWindowShowsTheMessageOnTopAndEndsWithOne) {
    WebViewRun run(std::string("environment-result ") + GetParam() + "\n");
    ASSERT_TRUE(run.start());
    const auto box = wait_for_box(run);
    ASSERT_TRUE(box) << "no message box\n" << run.standard_error();
    EXPECT_EQ(box->title, widen(win::kMissingTitle));
    EXPECT_TRUE(shows(*box, win::missing_webview2_text(win::WebView2Missing::Runtime)));
    // The always-on-top window must not hide the message.
    EXPECT_FALSE(covered_by_own_window(box->hwnd, run.process_id())) << "the message sits behind the window";
    ::PostMessageW(box->hwnd, WM_COMMAND, IDOK, 0);
    const auto code = run.wait_exit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u);
    EXPECT_NE(run.standard_error().find("the WebView2 runtime is missing"), std::string::npos)
        << run.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Windows, LateRuntimeMissing, ::testing::Values("0x80070002", "0x8007064E"),
                         [](const auto& test) {
                             return std::string_view(test.param) == "0x80070002" ? "FileNotFound"
                                                                                 : "ProductUninstalled";
                         });

// ---- a user-data folder still in use ----

struct Busy {
    const char* name;
    const char* failure;  // the stand-in's option
};

class BusyFolder : public ::testing::TestWithParam<Busy> {};

// The instance before still holds the folder for a moment: the program tries again and starts.
TEST_P(BusyFolder, IsAskedAgainUntilItIsFree) {
    WebViewRun run(std::string(GetParam().failure) + "\n" + kBootState + "wait-answer 1\n" + close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"})) << run.standard_error();
    expect_clean_end(run);
    EXPECT_FALSE(answer_to(run, 1).empty());
    EXPECT_NE(run.standard_error().find("still in use"), std::string::npos) << run.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Windows, BusyFolder,
                         ::testing::Values(Busy{"InvalidStateOnce", "environment-result 0x8007139F 1"},
                                           Busy{"BusyThreeTimes", "environment-result 0x800700AA 3"},
                                           Busy{"ControllerInvalidState", "controller-result 0x8007139F 2"}),
                         [](const auto& test) { return std::string(test.param.name); });

struct Fatal {
    const char* name;
    const char* failure;
    win::StartFailure kind;
    unsigned long result;  // the failure's HRESULT
};

class StartFails : public ::testing::TestWithParam<Fatal> {};

// A failure that trying again does not mend ends the program with code 1 in bounded time, and the user
// is told in German what to do (a program of the GUI subsystem has no standard error to read), with the
// cause in the update log beside the program.
TEST_P(StartFails, ShowsWhatToDoLogsTheCauseAndEndsWithOne) {
    WebViewRun run(std::string(GetParam().failure) + "\n");
    ASSERT_TRUE(run.start());
    const auto box = wait_for_box(run);
    ASSERT_TRUE(box) << "no message box\n" << run.standard_error();
    EXPECT_EQ(box->title, widen(win::kStartFailedTitle));
    const auto environment = run.lines({"create-environment"});
    ASSERT_FALSE(environment.empty());
    const std::string folder = environment.front().at(1);
    const std::string detail = dunekit::os::win::error_text(GetParam().result);
    EXPECT_TRUE(shows(*box, win::start_failed_text(GetParam().kind, folder, detail)))
        << "the box does not say what to do";
    EXPECT_FALSE(covered_by_own_window(box->hwnd, run.process_id())) << "the message sits behind the window";
    const std::string log = run.read("dunekit-update.log");
    EXPECT_NE(log.find("] start failed: cannot create the web view: " + detail), std::string::npos) << log;
    ::PostMessageW(box->hwnd, WM_COMMAND, IDOK, 0);
    const auto code = run.wait_exit();
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 1u);
    EXPECT_NE(run.standard_error().find("cannot create the web view"), std::string::npos)
        << run.standard_error();
    EXPECT_TRUE(run.lines({"document"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StartFails,
    ::testing::Values(Fatal{"AccessDeniedOnTheDataFolder", "environment-result 0x80070005",
                            win::StartFailure::DataFolderDenied, 0x80070005},
                      Fatal{"AFolderThatStaysInUse", "environment-result 0x8007139F 100000",
                            win::StartFailure::DataFolderBusy, 0x8007139F},
                      Fatal{"AControllerThatCannotBeMade", "controller-result 0x80004005",
                            win::StartFailure::WebView, 0x80004005}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- lost processes ----

// The page's process ends: the page is loaded again and asks for the boot state again, which answers as
// at the start.
TEST(LostProcess, ThePagesProcessReloadsThePage) {
    WebViewRun run(kBootState + "wait-answer 1\nrenderer-gone\nwait-document 2\n" + kBootState +
                   "wait-answer 1\n" + close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"}, 60)) << "the page was not loaded again\n"
                                                  << run.standard_error();
    expect_clean_end(run);
    EXPECT_FALSE(answer_to(run, 1, "1").empty());
    EXPECT_EQ(answer_to(run, 1, "2"), answer_to(run, 1, "1"));
    EXPECT_NE(run.standard_error().find("the page's process ended"), std::string::npos)
        << run.standard_error();
}

// The runtime says every few seconds that a busy page does not respond: the page is given a while and then
// loaded again once, however often the runtime says it; the reloaded page answers as at the start.
TEST(LostProcess, AnUnresponsivePageIsReloadedOnceAfterAWhile) {
    std::string reports;
    for (int report = 0; report < 13; ++report) reports += "renderer-unresponsive\npause 1000\n";
    WebViewRun run(kBootState + "wait-answer 1\n" + reports + "wait-document 2\n" + kBootState +
                   "wait-answer 1\n" + close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"}, 120)) << "the page was not loaded again\n"
                                                   << run.standard_error();
    expect_clean_end(run);
    EXPECT_EQ(run.lines({"reload"}).size(), 1u) << run.standard_error();
    // Not at the first report: the page is given time first.
    const auto transcript = run.transcript();
    std::vector<size_t> reports_at;
    size_t reload_at = transcript.size();
    for (size_t i = 0; i < transcript.size(); ++i) {
        if (transcript[i].front() == "renderer-unresponsive") reports_at.push_back(i);
        if (transcript[i].front() == "reload" && reload_at == transcript.size()) reload_at = i;
    }
    ASSERT_GE(reports_at.size(), 2u);
    EXPECT_GT(reload_at, reports_at[1]);
    EXPECT_EQ(answer_to(run, 1, "2"), answer_to(run, 1, "1"));
}

// The browser process ends: the environment and the controller are made again, once, with the page.
TEST(LostProcess, TheBrowserProcessStartsTheWebViewAgain) {
    WebViewRun run(kBootState + "wait-answer 1\nbrowser-gone\nwait-document 2\n" + kBootState +
                   "wait-answer 1\n" + close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"steps-done"}, 60)) << "no new web view\n" << run.standard_error();
    expect_clean_end(run);
    EXPECT_EQ(run.lines({"create-environment"}).size(), 2u);
    EXPECT_EQ(run.lines({"create-controller"}).size(), 2u);
    EXPECT_EQ(answer_to(run, 1, "1"), answer_to(run, 1, "1"));
    EXPECT_NE(run.standard_error().find("browser process ended"), std::string::npos) << run.standard_error();
}

// When the web view cannot be made again, the user is told and the program ends with code 1.
TEST(LostProcess, ABrowserThatCannotStartAgainEndsWithAMessage) {
    WebViewRun run("environment-result 0x80004005 1 1\n" + kBootState + "wait-answer 1\nbrowser-gone\n");
    ASSERT_TRUE(run.start());
    const auto box = wait_for_box(run);
    ASSERT_TRUE(box) << "no message box\n" << run.standard_error();
    EXPECT_EQ(box->title, widen(win::kWebViewLostTitle));
    EXPECT_TRUE(shows(*box, win::web_view_lost_text()));
    EXPECT_FALSE(covered_by_own_window(box->hwnd, run.process_id()));
    ::PostMessageW(box->hwnd, WM_COMMAND, IDOK, 0);
    const auto code = run.wait_exit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u);
}

// ---- answers of a document that is gone ----

// Stands in for the update server on the default test address: it takes connections and holds them
// unanswered until released, so that the setup (and with it the first boot state) waits. Once released it
// still listens, and ends every connection at once: the check then fails at once over either scheme,
// whatever the system does with a listening socket closed under a waiting accept.
class HeldUpdateServer {
  public:
    HeldUpdateServer() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(8765);
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 8) == 0;
        if (bound_) accepting_ = std::thread([this] { accept_all(); });
    }
    ~HeldUpdateServer() {
        release();
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        if (accepting_.joinable()) accepting_.join();
        ::WSACleanup();
    }
    bool bound() const { return bound_; }
    // Ends every connection held and each one that comes later: the check fails at once.
    void release() {
        const std::lock_guard lock(mutex_);
        for (const SOCKET held : held_) ::closesocket(held);
        held_.clear();
        released_ = true;
    }

  private:
    void accept_all() {
        while (true) {
            const SOCKET connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const std::lock_guard lock(mutex_);
            if (released_)
                ::closesocket(connection);
            else
                held_.push_back(connection);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    bool bound_ = false;
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<SOCKET> held_;
    bool released_ = false;
};

// The page asks for the boot state while the setup still runs, then reloads (F5) and asks again: its new
// document numbers its requests from 1 again and must get one answer to its request 1, not also the one
// due to the document before.
TEST(ReloadedPage, GetsNoAnswerDueToTheDocumentBefore) {
    HeldUpdateServer server;
    ASSERT_TRUE(server.bound()) << "the default update address is taken";
    WebViewRun run(kBootState + "reload-page\nwait-document 2\n" + kBootState + "wait-answer 1\n" +
                   close_step(2));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for({"waited", "wait-document", "2"})) << run.standard_error();
    for (int tries = 0; tries < 900 && run.lines({"step", "post"}).size() < 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(run.lines({"step", "post"}).size(), 2u);
    // Both requests were made while the setup waited for the server.
    EXPECT_TRUE(run.lines({"answer"}).empty()) << "the boot state was not held until the setup ended";
    server.release();
    ASSERT_TRUE(run.wait_for({"steps-done"}))
        << run.standard_error() << run.read("stand_in_webview2.transcript") << "\nupdate log:\n"
        << run.read("dunekit-update.log");
    expect_clean_end(run);
    int answers_to_one = 0;
    for (const auto& line : run.lines({"answer"}))
        if (line[2].starts_with("{\"id\":1,")) ++answers_to_one;
    EXPECT_EQ(answers_to_one, 1) << "an answer due to the document before reached the reloaded page";
    EXPECT_FALSE(answer_to(run, 1, "2").empty());
}

}  // namespace
