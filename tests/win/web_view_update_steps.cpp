/*
 * Drives a self-updating program from outside and checks each stage of the update. Control goes in
 * as files written to the run's folder: a script for each later start, and a steps file that lets
 * a waiting page close. Results come back as transcript lines tagged with the number of the start
 * that made them, which the helpers filter, parse and poll. Install, proof and tidying must be
 * checked in that order, because the swap removes the files that the install stage examines.
 */
#include "web_view_update_steps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "os/trial_records.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace dunekit::testing {

// The condition is tested before the clock, so it is tried at least once, even with 0 seconds. A
// slow `done` can overrun the limit, since the time is only looked at between calls.
bool eventually(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string post(int id, std::string_view command, const json& args) {
    // dump() without an indent gives a single line, which keeps each command to one script line.
    return "post " + json{{"id", id}, {"kind", "command"}, {"command", command}, {"args", args}}.dump() +
           "\n";
}

std::string post_and_wait(int id, std::string_view command, const json& args) {
    return post(id, command, args) + "wait-answer " + std::to_string(id) + "\n";
}

// Binary mode keeps line endings as they are, so executables compare byte for byte. A file that
// cannot be opened reads as an empty string.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

json answer_of_start(const WebViewRun& run, int start, int id) {
    for (const auto& line : lines_of_start(run, start, {"answer"})) {
        if (line.size() < 3) continue;
        // Without exceptions, a line that is not valid JSON becomes a discarded value, which
        // is_object() then turns away, so polling can go on.
        const json answer = json::parse(line[2], nullptr, false);
        if (answer.is_object() && answer.value("id", -1) == id) return answer;
    }
    return nullptr;
}

std::optional<LaterStart> later_start(const WebViewRun& run, int start) {
    const auto noted = lines_of_start(run, start, {"start"});
    if (noted.empty() || noted[0].size() < 3) return std::nullopt;
    // The third field of the start line is the process id in decimal.
    const DWORD id = static_cast<DWORD>(std::strtoul(noted[0][2].c_str(), nullptr, 10));
    // SYNCHRONIZE is needed to wait for the process, the limited query right to read its image
    // path and exit code.
    LaterStart later{
        os::win::UniqueHandle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)), {}};
    if (!later.process) return std::nullopt;
    wchar_t image[MAX_PATH * 4] = {};
    // Goes in as the buffer's capacity in characters and comes back as the path's length without
    // the terminator. If the query fails, `image` stays empty.
    DWORD size = MAX_PATH * 4;
    if (::QueryFullProcessImageNameW(later.process.get(), 0, image, &size)) later.image.assign(image, size);
    return later;
}

std::optional<DWORD> exit_code_within(const LaterStart& later, int seconds) {
    // With 0 seconds this only asks whether the process has ended. The exit code is read after a
    // successful wait, because a running process would report STILL_ACTIVE (259) instead.
    if (::WaitForSingleObject(later.process.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(later.process.get(), &code);
    return code;
}

// Reads the run's transcript and folder, so the guard has to be declared after the run and
// destroyed before it.
EndsLaterStarts::~EndsLaterStarts() {
    for (const auto& line : run_.lines({"start"})) {
        if (line.size() < 3 || line[1] == "1") continue;  // the first one is the run's own
        const auto later = later_start(run_, std::atoi(line[1].c_str()));
        std::error_code error;
        // Windows may give an ended process's id to another program, so only a process running
        // this folder's dunekit.exe is ended. The error_code overload keeps a missing file from
        // throwing out of the destructor.
        if (!later || !fs::equivalent(later->image, run_.folder() / "dunekit.exe", error)) continue;
        if (::WaitForSingleObject(later->process.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(later->process.get(), 99);
            ::WaitForSingleObject(later->process.get(), 10'000);
        }
    }
}

bool exists_in(const WebViewRun& run, std::string_view name) {
    return fs::exists(run.folder() / fs::path(std::string(name)));
}

const PageSequence& update_screen() {
    static const PageSequence sequence = page_sequence("update");
    return sequence;
}

// The new version's page asks for its boot state, which is its proof; it stays open until told.
const std::string kProvesItselfThenWaits = post_and_wait(1, "get_boot_state") + "steps-from close.steps\n";

void write_later_scripts(const WebViewRun& run, const std::vector<std::string>& scripts) {
    // Incremented before use: two scripts become stand_in_webview2.2.script and
    // stand_in_webview2.3.script.
    int start = 1;
    for (const auto& script : scripts)
        run.write("stand_in_webview2." + std::to_string(++start) + ".script", script);
}

// A failed ASSERT only leaves this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop there too.
void install_through_the_page(const WebViewRun& run, const std::string& release,
                              const UpdateVersions& versions) {
    ASSERT_TRUE(run.wait_for({"waited", "wait-answer", "1"})) << run.standard_error();
    const json boot = answer_of_start(run, 1, 1);
    // A missing answer is null, for which contains() is false, so the lookups below are not
    // reached without an "ok".
    ASSERT_TRUE(boot.contains("ok")) << boot.dump() << "\n" << run.read("dunekit-update.log");
    EXPECT_EQ(boot["ok"]["mode"], "update") << run.read("dunekit-update.log");
    EXPECT_EQ(boot["ok"]["version"], versions.from);
    EXPECT_EQ(boot["ok"]["manifest"]["version"], versions.to);

    ASSERT_TRUE(run.wait_for({"waited", "wait-script", "\"update-ready\""}, 120))
        << "no update-ready event\n"
        << run.standard_error() << "\n"
        << run.read("dunekit-update.log");
    const auto events = events_of_start(run, 1);
    // Also keeps `events.size() - 2` below from wrapping around.
    ASSERT_GE(events.size(), 2u);
    const auto& [last, ready] = events.back();
    ASSERT_EQ(last, "update-ready");
    for (const auto& [name, payload] : events) {
        EXPECT_NE(name, "update-error") << payload.dump();
        if (name == "update-progress") {
            // The default of 101 makes a progress event without "pct" fail.
            EXPECT_LE(payload.value("pct", 101), 100) << payload.dump();
        }
    }
    EXPECT_EQ(events[events.size() - 2].first, "update-progress") << "no progress before the file was ready";
    EXPECT_EQ(ready["manifest"]["version"], versions.to);
    const std::string file = ready.value("tmpPath", "");
    ASSERT_TRUE(fs::exists(fs::u8path(file))) << file;
    // Compares the files themselves, not the spelling of their paths. These checks come before the
    // install is played, since the swap takes the update file away.
    EXPECT_TRUE(fs::equivalent(fs::u8path(file), run.folder() / "dunekit_update.exe")) << file;
    EXPECT_EQ(file_bytes(fs::u8path(file)), release) << "not the verified newer release";

    ASSERT_TRUE(play_rest(run, update_screen()));
    const auto code = run.wait_exit(60);
    ASSERT_TRUE(code) << "the program did not end after apply_update";
    EXPECT_EQ(*code, 0u) << run.standard_error();
    // The page hands the file back when it is ready and again with the install.
    EXPECT_EQ(answer_of_start(run, 1, 4), json::parse(R"({"id":4,"ok":null})"));
    EXPECT_EQ(answer_of_start(run, 1, 5), json::parse(R"({"id":5,"ok":null})"));
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
}

void expect_swap_tidied(const WebViewRun& run) {
    // The script's own disappearance marks the end of its work; the other files may still be there
    // until then.
    EXPECT_TRUE(eventually([&] { return !exists_in(run, "dunekit_apply_update.bat"); }, 120))
        << "the swap script did not end";
    for (const std::string_view name : {std::string_view("dunekit_update.exe"), os::kOldExecutableName,
                                        os::kTrialRecordName, os::kTrialWatchName})
        EXPECT_FALSE(exists_in(run, name)) << name;
}

void expect_proven_and_running(const WebViewRun& run, const std::string& release,
                               const std::string& old_program, const std::string& new_version) {
    ASSERT_TRUE(eventually([&] { return !answer_of_start(run, 2, 1).is_null(); }, 120))
        << "the new version did not start and answer its page\n"
        << run.read("dunekit-update.log");
    const json boot = answer_of_start(run, 2, 1);
    EXPECT_EQ(boot["ok"]["version"], new_version);
    EXPECT_EQ(boot["ok"]["mode"], "splash") << "on trial, the next check waits for the next start";
    // Taken while the program runs: the open handle is what lets its exit code be read after it
    // has ended.
    const auto started = later_start(run, 2);
    ASSERT_TRUE(started) << "the new version is not running";
    EXPECT_TRUE(fs::equivalent(started->image, run.folder() / "dunekit.exe")) << started->image;

    // Proven: the watch ends, the script deletes the old program, the watch's copy and itself.
    expect_swap_tidied(run);
    EXPECT_FALSE(exists_in(run, os::kFailedRecordName));
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole executables.
    EXPECT_TRUE(run.read("dunekit.exe") == release) << "dunekit.exe is not the new release";
    EXPECT_TRUE(run.read("dunekit.exe") != old_program);
    // No exit code within 0 seconds means it is still running. This must come before close.steps
    // is written, which lets the page close.
    EXPECT_FALSE(exit_code_within(*started, 0)) << "the new version ended with its trial";

    run.write("close.steps", close_step(2));
    const auto code = exit_code_within(*started, 60);
    ASSERT_TRUE(code) << "the new version did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(lines_of_start(run, 3, {"start"}).empty()) << "something started after the proof";
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
    EXPECT_EQ(run.read("dunekit-update.log").find("rolled back"), std::string::npos);
}

}  // namespace dunekit::testing
