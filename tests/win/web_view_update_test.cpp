// The whole self-update of the real dunekit.exe under Wine, through the stand-in WebView2 runtime: the
// update screen's commands as the page sends them, the download of a signed newer release from a local
// server (with_test_servers.py offers the newer build, signed as 0.2.0), the swap script, and the new
// version on trial in the same folder: it proves itself and stays, or it cannot come up and the old one
// is put back and started again. Each start of the program in the folder follows a script of its own
// (stand_in_webview2.<start>.script); the test plays the page's reaction to the events it sees.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "os/os.hpp"
#include "os/trial.hpp"
#include "os/win/handle.hpp"
#include "page_sequence.hpp"
#include "web_view_run.hpp"

namespace fs = std::filesystem;
using dunekit::os::win::UniqueHandle;
using dunekit::testing::close_step;
using dunekit::testing::events_of_start;
using dunekit::testing::joined;
using dunekit::testing::lines_of_start;
using dunekit::testing::page_sequence;
using dunekit::testing::PageSequence;
using dunekit::testing::play_rest;
using dunekit::testing::script_of;
using dunekit::testing::TranscriptLine;
using dunekit::testing::WebViewRun;
using nlohmann::json;

namespace {

// Polls `done` until it holds or `seconds` have passed; whether it holds.
bool eventually(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string post(int id, std::string_view command, const json& args = json::object()) {
    return "post " + json{{"id", id}, {"kind", "command"}, {"command", command}, {"args", args}}.dump() +
           "\n";
}

std::string post_and_wait(int id, std::string_view command, const json& args = json::object()) {
    return post(id, command, args) + "wait-answer " + std::to_string(id) + "\n";
}

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The newer release as the server offers it (a copy of the second build, beside the tests).
std::string next_release() {
    const auto tests = dunekit::os::executable_path()->parent_path();
    return file_bytes(tests / L"next" / L"dunekit.exe");
}

// The answer of start `start` to its request `id`, parsed; null when there is none (yet).
json answer_of_start(const WebViewRun& run, int start, int id) {
    for (const auto& line : lines_of_start(run, start, {"answer"})) {
        if (line.size() < 3) continue;
        const json answer = json::parse(line[2], nullptr, false);
        if (answer.is_object() && answer.value("id", -1) == id) return answer;
    }
    return nullptr;
}

// A later start's process, found by the process id it noted in the transcript.
struct LaterStart {
    UniqueHandle process;
    std::wstring image;  // the path of the executable it runs
};

std::optional<LaterStart> later_start(const WebViewRun& run, int start) {
    const auto noted = lines_of_start(run, start, {"start"});
    if (noted.empty() || noted[0].size() < 3) return std::nullopt;
    const DWORD id = static_cast<DWORD>(std::strtoul(noted[0][2].c_str(), nullptr, 10));
    LaterStart later{UniqueHandle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)),
                     {}};
    if (!later.process) return std::nullopt;
    wchar_t image[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    if (::QueryFullProcessImageNameW(later.process.get(), 0, image, &size)) later.image.assign(image, size);
    return later;
}

std::optional<DWORD> exit_code_within(const LaterStart& later, int seconds) {
    if (::WaitForSingleObject(later.process.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(later.process.get(), &code);
    return code;
}

// Ends whatever later start of the folder still runs when a test leaves (a failed check may leave the
// new or the restored version waiting for steps that never come).
class EndsLaterStarts {
  public:
    explicit EndsLaterStarts(const WebViewRun& run) : run_(run) {}
    EndsLaterStarts(const EndsLaterStarts&) = delete;
    EndsLaterStarts& operator=(const EndsLaterStarts&) = delete;
    ~EndsLaterStarts() {
        for (const auto& line : run_.lines({"start"})) {
            if (line.size() < 3 || line[1] == "1") continue;  // the first one is the run's own
            const auto later = later_start(run_, std::atoi(line[1].c_str()));
            std::error_code error;
            if (!later || !fs::equivalent(later->image, run_.folder() / "dunekit.exe", error)) continue;
            if (::WaitForSingleObject(later->process.get(), 0) == WAIT_TIMEOUT) {
                ::TerminateProcess(later->process.get(), 99);
                ::WaitForSingleObject(later->process.get(), 10'000);
            }
        }
    }

  private:
    const WebViewRun& run_;
};

bool exists_in(const WebViewRun& run, std::string_view name) {
    return fs::exists(run.folder() / fs::path(std::string(name)));
}

// The update screen as the page plays it: its boot state (an update), the window's update shape, the
// download, the update file handed back once it is ready, and the install.
const PageSequence& update_screen() {
    static const PageSequence sequence = page_sequence("update");
    return sequence;
}

// The folder of an install offered 0.2.0 by a local manifest whose download address is the test
// server's signed newer build. `later_scripts` are the scripts of the later starts, from the second on.
void offer_the_newer_release(const WebViewRun& run, const std::vector<std::string>& later_scripts) {
    const char* server = std::getenv("DUNEKIT_TEST_HTTP");
    ASSERT_TRUE(server) << "run under with_test_servers.py";
    run.write("updater.json", "{}");
    run.write("latest.json", json{{"version", "0.2.0"},
                                  {"date", "2027-01-01"},
                                  {"notes", {"Schneller", "Stabiler"}},
                                  {"download_url", std::string(server) + "/release/program.exe"}}
                                 .dump());
    int start = 1;
    for (const auto& script : later_scripts)
        run.write("stand_in_webview2." + std::to_string(++start) + ".script", script);
}

// Runs the first start through the update screen to the install: the download's events, the file it
// names handed back with mark_downloaded, apply_update, and the program's end.
void install_through_the_page(const WebViewRun& run) {
    ASSERT_TRUE(run.wait_for({"waited", "wait-answer", "1"})) << run.standard_error();
    const json boot = answer_of_start(run, 1, 1);
    ASSERT_TRUE(boot.contains("ok")) << boot.dump();
    EXPECT_EQ(boot["ok"]["mode"], "update");
    EXPECT_EQ(boot["ok"]["version"], "0.1.1");
    EXPECT_EQ(boot["ok"]["manifest"]["version"], "0.2.0");

    ASSERT_TRUE(run.wait_for({"waited", "wait-script", "\"update-ready\""}, 120))
        << "no update-ready event\n"
        << run.standard_error() << "\n"
        << run.read("dunekit-update.log");
    const auto events = events_of_start(run, 1);
    ASSERT_GE(events.size(), 2u);
    const auto& [last, ready] = events.back();
    ASSERT_EQ(last, "update-ready");
    for (const auto& [name, payload] : events) {
        EXPECT_NE(name, "update-error") << payload.dump();
        if (name == "update-progress") {
            EXPECT_LE(payload.value("pct", 101), 100) << payload.dump();
        }
    }
    EXPECT_EQ(events[events.size() - 2].first, "update-progress") << "no progress before the file was ready";
    EXPECT_EQ(ready["manifest"]["version"], "0.2.0");
    const std::string file = ready.value("tmpPath", "");
    ASSERT_TRUE(fs::exists(fs::u8path(file))) << file;
    EXPECT_TRUE(fs::equivalent(fs::u8path(file), run.folder() / "dunekit_update.exe")) << file;
    EXPECT_EQ(file_bytes(fs::u8path(file)), next_release()) << "not the verified newer release";

    ASSERT_TRUE(play_rest(run, update_screen()));
    const auto code = run.wait_exit(60);
    ASSERT_TRUE(code) << "the program did not end after apply_update";
    EXPECT_EQ(*code, 0u) << run.standard_error();
    // The page hands the file back when it is ready and again with the install.
    EXPECT_EQ(answer_of_start(run, 1, 4), json::parse(R"({"id":4,"ok":null})"));
    EXPECT_EQ(answer_of_start(run, 1, 5), json::parse(R"({"id":5,"ok":null})"));
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
}

// What the swap leaves once its script has ended: no update file, no kept old program, no trial.
void expect_swap_tidied(const WebViewRun& run) {
    EXPECT_TRUE(eventually([&] { return !exists_in(run, "dunekit_apply_update.bat"); }, 120))
        << "the swap script did not end";
    for (const std::string_view name :
         {std::string_view("dunekit_update.exe"), dunekit::os::kOldExecutableName,
          dunekit::os::kTrialRecordName, dunekit::os::kTrialWatchName})
        EXPECT_FALSE(exists_in(run, name)) << name;
}

TEST(WebViewUpdate, TheNewReleaseIsSwappedInStartsFromTheSamePathAndProvesItself) {
    WebViewRun run(script_of(update_screen()));
    const EndsLaterStarts ends_later_starts(run);
    const std::string old_program = run.read("dunekit.exe");
    // The new version's page asks for its boot state, which is its proof; it stays open until told.
    ASSERT_NO_FATAL_FAILURE(
        offer_the_newer_release(run, {post_and_wait(1, "get_boot_state") + "steps-from close.steps\n"}));
    ASSERT_TRUE(run.start());
    ASSERT_NO_FATAL_FAILURE(install_through_the_page(run));

    ASSERT_TRUE(eventually([&] { return !answer_of_start(run, 2, 1).is_null(); }, 120))
        << "the new version did not start and answer its page\n"
        << run.read("dunekit-update.log");
    const json boot = answer_of_start(run, 2, 1);
    EXPECT_EQ(boot["ok"]["version"], "0.2.0");
    EXPECT_EQ(boot["ok"]["mode"], "splash") << "on trial, the next check waits for the next start";
    const auto started = later_start(run, 2);
    ASSERT_TRUE(started) << "the new version is not running";
    EXPECT_TRUE(fs::equivalent(started->image, run.folder() / "dunekit.exe")) << started->image;

    // Proven: the watch ends, the script deletes the old program, the watch's copy and itself.
    expect_swap_tidied(run);
    EXPECT_FALSE(exists_in(run, dunekit::os::kFailedRecordName));
    EXPECT_TRUE(run.read("dunekit.exe") == next_release()) << "dunekit.exe is not the new release";
    EXPECT_TRUE(run.read("dunekit.exe") != old_program);
    EXPECT_FALSE(exit_code_within(*started, 0)) << "the new version ended with its trial";

    run.write("close.steps", close_step(2));
    const auto code = exit_code_within(*started, 60);
    ASSERT_TRUE(code) << "the new version did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(lines_of_start(run, 3, {"start"}).empty()) << "something started after the proof";
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
    EXPECT_EQ(run.read("dunekit-update.log").find("rolled back"), std::string::npos);
}

struct Rollback {
    const char* name;
    std::string script;   // of the new version's start
    const char* failure;  // as the watch records it
};

class Rollbacks : public ::testing::TestWithParam<Rollback> {};

TEST_P(Rollbacks, TheOldProgramIsBackAndStartsAgainAndTheReleaseIsNotOfferedAgain) {
    WebViewRun run(script_of(update_screen()));
    const EndsLaterStarts ends_later_starts(run);
    const std::string old_program = run.read("dunekit.exe");
    // The old version, started again after the rollback, asks for its boot state and stays until told.
    ASSERT_NO_FATAL_FAILURE(offer_the_newer_release(
        run, {GetParam().script, post_and_wait(1, "get_boot_state") + "steps-from close.steps\n"}));
    ASSERT_TRUE(run.start());
    ASSERT_NO_FATAL_FAILURE(install_through_the_page(run));

    // The watch gives a new version that never answers 60 s.
    ASSERT_TRUE(eventually([&] { return !answer_of_start(run, 3, 1).is_null(); }, 180))
        << "the old version did not start again\n"
        << run.read("dunekit-update.log");
    EXPECT_FALSE(lines_of_start(run, 2, {"start"}).empty()) << "the new version was never started";
    EXPECT_TRUE(answer_of_start(run, 2, 1).is_null()) << "the new version answered its page";
    const json boot = answer_of_start(run, 3, 1);
    EXPECT_EQ(boot["ok"]["version"], "0.1.1");
    EXPECT_EQ(boot["ok"]["mode"], "splash");
    const auto restarted = later_start(run, 3);
    ASSERT_TRUE(restarted) << "the old version is not running";
    EXPECT_TRUE(fs::equivalent(restarted->image, run.folder() / "dunekit.exe")) << restarted->image;

    expect_swap_tidied(run);
    EXPECT_TRUE(run.read("dunekit.exe") == old_program) << "the old program is not back";
    const std::string failed = run.read(std::string(dunekit::os::kFailedRecordName));
    EXPECT_TRUE(std::regex_match(
        failed, std::regex(std::string("0\\.2\\.0\\t[0-9]+\\t") + GetParam().failure + "\n")))
        << failed;
    EXPECT_NE(run.read("dunekit-update.log")
                  .find(std::string("rolled back remote=0.2.0 failure=") + GetParam().failure + "\n"),
              std::string::npos)
        << run.read("dunekit-update.log");

    run.write("close.steps", close_step(2));
    const auto code = exit_code_within(*restarted, 60);
    ASSERT_TRUE(code) << "the old version did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(lines_of_start(run, 4, {"start"}).empty()) << "started more than once after the rollback";
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
}

INSTANTIATE_TEST_SUITE_P(WebViewUpdate, Rollbacks,
                         ::testing::Values(
                             // Its web view cannot be made: it ends with code 1 before its page answers.
                             Rollback{"ItEndsWithAnError", "controller-result 0x80004005\n", "exit 1"},
                             // Its page loads but never asks for anything: no proof within the watch's limit.
                             Rollback{"ItNeverAnswers", "", "hang"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
