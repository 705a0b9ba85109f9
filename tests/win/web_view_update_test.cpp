// The whole self-update of the real dunekit.exe under Wine, through the stand-in WebView2 runtime, as an
// install meets it: "updater.json" names the update site, a folder that scripts/publish made, served by
// nginx (with_test_servers.py --site-release: the newer build as 0.2.0 of this channel, a Linux program as
// 0.3.0 in the Linux channel beside it). The update screen's commands as the page sends them, the
// download, the swap script, and the new version on trial in the same folder: it proves itself and stays,
// or it cannot come up and the old one is put back and started again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "os/os.hpp"
#include "os/trial_records.hpp"
#include "web_view_run.hpp"
#include "web_view_update_steps.hpp"

namespace fs = std::filesystem;
using namespace dunekit::testing;
using nlohmann::json;

namespace {

// The newer release as the site offers it (a copy of the second build, beside the tests).
std::string next_release() {
    const auto tests = dunekit::os::executable_path()->parent_path();
    return file_bytes(tests / L"next" / L"dunekit.exe");
}

// The folder of an install whose "updater.json" names the published site's manifest. `later_scripts` are
// the scripts of the later starts, from the second on.
void ask_the_published_site(const WebViewRun& run, const std::vector<std::string>& later_scripts) {
    const char* site = std::getenv("DUNEKIT_TEST_SITE");
    ASSERT_TRUE(site) << "run under with_test_servers.py --site-release";
    run.write("updater.json", json{{"manifest_url", std::string(site) + "/update/load/lastversion"}}.dump());
    write_later_scripts(run, later_scripts);
}

TEST(WebViewUpdate, TheNewReleaseIsSwappedInStartsFromTheSamePathAndProvesItself) {
    WebViewRun run(script_of(update_screen()));
    const EndsLaterStarts ends_later_starts(run);
    const std::string old_program = run.read("dunekit.exe");
    ASSERT_NO_FATAL_FAILURE(ask_the_published_site(run, {kProvesItselfThenWaits}));
    ASSERT_TRUE(run.start());
    ASSERT_NO_FATAL_FAILURE(install_through_the_page(run, next_release()));
    expect_proven_and_running(run, next_release(), old_program);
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
    ASSERT_NO_FATAL_FAILURE(ask_the_published_site(run, {GetParam().script, kProvesItselfThenWaits}));
    ASSERT_TRUE(run.start());
    ASSERT_NO_FATAL_FAILURE(install_through_the_page(run, next_release()));

    // The watch gives a new version that never answers 60 s.
    ASSERT_TRUE(eventually([&] { return !answer_of_start(run, 3, 1).is_null(); }, 180))
        << "the old version did not start again\n"
        << run.read("dunekit-update.log");
    EXPECT_FALSE(lines_of_start(run, 2, {"start"}).empty()) << "the new version was never started";
    EXPECT_TRUE(answer_of_start(run, 2, 1).is_null()) << "the new version answered its page";
    const json boot = answer_of_start(run, 3, 1);
    EXPECT_EQ(boot["ok"]["version"], "0.1.1");
    EXPECT_EQ(boot["ok"]["mode"], "splash") << "the failed release is offered again";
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
