// A new version on trial on Windows, through the real swap script under the real command interpreter: the
// stand-in launcher swaps in a new version that proves itself or fails in one of the ways a bad release
// does, and the trial watch (a copy of the old stand-in) keeps it or puts the old one back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "os/os.hpp"
#include "os/trial_records.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "os/win/swap_script.hpp"
#include "stand_in_marks.hpp"
#include "stand_in_runs.hpp"
#include "temp_dir.hpp"
#include "update/trial.hpp"

namespace fs = std::filesystem;
namespace os = dunekit::os;
namespace win = dunekit::os::win;
namespace testing_marks = dunekit::testing;
using dunekit::testing::TempDir;
using namespace dunekit::testing;
using namespace std::chrono_literals;

namespace {

struct Install {
    fs::path folder;
    fs::path executable;
    fs::path update_file;
    std::string old_program;
};

// The stand-in as "dunekit.exe" and, as the update, the stand-in marked new with its trial behaviour, in
// `folder` (by default one below `base`).
Install install(const TempDir& base, std::string_view behaviour, fs::path folder = {}) {
    Install at;
    at.folder = folder.empty() ? base.path() / L"Spiele von J\u00fcrgen" : std::move(folder);
    fs::create_directories(at.folder);
    at.executable = at.folder / L"dunekit.exe";
    at.update_file = at.folder / L"dunekit_update.exe";
    fs::copy_file(stand_in(), at.executable);
    at.old_program = read(at.executable);
    EXPECT_TRUE(os::write_file(at.update_file, at.old_program + std::string(testing_marks::kNewVersionMark) +
                                                   std::string(behaviour)));
    return at;
}

// Swaps the update in on trial as 2.0.0 and waits until the swap script has finished.
void swap_on_trial(const Install& at) {
    ASSERT_EQ(run(at.executable, {L"swap", at.update_file.native(), L"200", L"2.0.0"}), 0)
        << read(at.folder / L"swap-error");
    ASSERT_TRUE(eventually([&] { return !fs::exists(at.folder / L"dunekit_apply_update.bat"); }, 180s))
        << "the swap script did not finish";
}

}  // namespace

TEST(WindowsTrial, AVersionThatFailsItsTrialIsRolledBackRecordedAndNotOfferedAgain) {
    struct Case {
        const char* behaviour;
        const char* failure;
    };
    const Case cases[] = {
        {"exit 3", "exit 3"},
        {"crash", "crash 0xC0000005"},
        {"hang", "hang"},
        {"report 9.9.9", "version 9.9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TempDir base;
        const Install at = install(base, c.behaviour);

        swap_on_trial(at);

        // A bound for Wine on a busy machine, not a timing: 30 s ran out under a CPU hog, 90 s once on two
        // loaded cores.
        ASSERT_TRUE(eventually([&] { return read(at.folder / L"started").starts_with("old\n"); }, 180s))
            << "the old version was not started again: " << read(at.folder / L"started");
        EXPECT_EQ(read(at.executable), at.old_program);
        const std::string failed = read(at.folder / os::kFailedRecordName);
        EXPECT_TRUE(
            std::regex_match(failed, std::regex(std::string("2\\.0\\.0\\t[0-9]+\\t") + c.failure + "\\n")))
            << failed;
        EXPECT_NE(read(at.folder / L"dunekit-update.log")
                      .find(std::string("rolled back remote=2.0.0 failure=") + c.failure + "\n"),
                  std::string::npos)
            << read(at.folder / L"dunekit-update.log");
        EXPECT_EQ(dunekit::update::failed_versions(at.folder), std::vector<std::string>{"2.0.0"});
        EXPECT_EQ(names_in(at.folder),
                  (std::set<std::wstring>{L"dunekit.exe", L"dunekit-update.log", L"dunekit_failed.txt",
                                          L"old-ended", L"started"}))
            << "the watch waited for the install's lock, which leaves nothing in the folder";
    }
}

// When the watch cannot move the old program back (here the test holds it open without delete sharing,
// as a scanner or an indexer may, for as long as the watch tries), the kept old file is the only good copy:
// the trial record stays, which tells the swap script to keep "dunekit.exe.old" when it could delete it.
TEST(WindowsTrial, AnOldProgramThatCannotBeMovedBackIsKept) {
    TempDir base;
    const Install at = install(base, testing_marks::kExitWhenHeldWord);
    const auto old_file = at.folder / L"dunekit.exe.old";

    ASSERT_EQ(run(at.executable, {L"swap", at.update_file.native(), L"200", L"2.0.0"}), 0)
        << read(at.folder / L"swap-error");
    ASSERT_TRUE(eventually([&] { return read(at.folder / L"started").starts_with("new\n"); }, 180s))
        << "the new version did not start";
    {
        // Without delete sharing nothing can move it. Wine may still hold the file a moment after the old
        // program's end; the new version waits meanwhile, within the watch's limit.
        win::UniqueHandle held;
        ASSERT_TRUE(eventually(
            [&] {
                held = win::UniqueHandle(::CreateFileW(old_file.c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                return static_cast<bool>(held);
            },
            2s))
            << "the old file cannot be opened: " << ::GetLastError();
        ASSERT_TRUE(os::write_file(at.folder / L"held", ""));
        // The watch records the failure once its attempts to move the file back are over: the file is let
        // go of at once, before the script comes to its last deletion, which the handle would block too.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(at.folder / os::kFailedRecordName) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(fs::exists(at.folder / os::kFailedRecordName)) << "the watch recorded no failure";
    }
    ASSERT_TRUE(eventually([&] { return !fs::exists(at.folder / L"dunekit_apply_update.bat"); }, 180s))
        << "the swap script did not finish";
    EXPECT_TRUE(read(at.folder / os::kTrialRecordName).starts_with("trial 2.0.0\n"))
        << "without the record the script deletes the old file as soon as it can";
    EXPECT_TRUE(read(old_file) == at.old_program) << "the only good copy is gone";
    const std::string failed = read(at.folder / os::kFailedRecordName);
    EXPECT_TRUE(std::regex_match(failed, std::regex("2\\.0\\.0\\t[0-9]+\\texit 3\n"))) << failed;
    EXPECT_NE(read(at.folder / L"dunekit-update.log").find("rolled back remote=2.0.0 failure=exit 3\n"),
              std::string::npos);
    EXPECT_TRUE(read(at.folder / L"started").starts_with("new\n")) << "nothing was started after the failure";
}

TEST(WindowsTrial, AVersionThatProvesItselfStaysAndClearsTheRecords) {
    TempDir base;
    const Install at = install(base, "report 2.0.0");
    // An earlier version that failed: a newer one that proves itself clears the record.
    ASSERT_TRUE(os::write_file(at.folder / os::kFailedRecordName, "1.5.0\t1765000000\texit 1\n"));

    swap_on_trial(at);

    EXPECT_EQ(read(at.folder / L"started"), "new\nended\n");
    EXPECT_TRUE(read(at.executable).ends_with(std::string(testing_marks::kNewVersionMark) + "report 2.0.0"));
    EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"old-ended", L"started"}));
}

// A folder below `base` whose path is `length` characters long, of names made of `part` repeated (the last
// one cut to fit).
fs::path folder_of_length(const TempDir& base, std::size_t length, const std::wstring& part) {
    fs::path folder = base.path();
    while (folder.native().size() < length) {
        const std::size_t room = length - folder.native().size() - 1;  // less the separator
        std::wstring name = part;
        while (name.size() < std::min<std::size_t>(room, 120)) name += part;
        name.resize(std::min<std::size_t>({name.size(), room, 120}));
        // A name cut at a blank would end in one, which Windows drops.
        if (name.back() == L' ') name.back() = L'x';
        folder /= name;
    }
    return folder;
}

// cmd finds no path over its limit (the swap script's is the longest): at the limit the update goes in on
// trial as in any folder; one past it, the update is refused while the program still runs, with a text for
// the user, and nothing in the folder changes.
TEST(WindowsTrial, AFolderAtCmdsLimitUpdatesAndOnePastItIsRefusedBeforeTheProgramEnds) {
    const std::size_t script_name = std::wstring_view(L"\\dunekit_apply_update.bat").size();
    const std::wstring part = L"Spiele von J\u00fcrgen ";
    {
        SCOPED_TRACE("at the limit");
        TempDir base;
        const Install at =
            install(base, "report 2.0.0", folder_of_length(base, win::kCmdPathLimit - script_name, part));
        ASSERT_EQ((at.folder / L"dunekit_apply_update.bat").native().size(), win::kCmdPathLimit);

        swap_on_trial(at);

        EXPECT_EQ(read(at.folder / L"started"), "new\nended\n");
        EXPECT_TRUE(
            read(at.executable).ends_with(std::string(testing_marks::kNewVersionMark) + "report 2.0.0"));
        EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"old-ended", L"started"}));
    }
    SCOPED_TRACE("one past it");
    TempDir base;
    const Install at =
        install(base, "report 2.0.0", folder_of_length(base, win::kCmdPathLimit - script_name + 1, part));
    EXPECT_EQ(run(at.executable, {L"swap", at.update_file.native(), L"200", L"2.0.0"}), 3);
    EXPECT_TRUE(read(at.folder / L"swap-error")
                    .starts_with("Das Update kann in diesem Ordner nicht eingespielt werden"))
        << read(at.folder / L"swap-error");
    EXPECT_EQ(read(at.executable), at.old_program);
    EXPECT_EQ(names_in(at.folder),
              (std::set<std::wstring>{L"dunekit.exe", L"dunekit_update.exe", L"swap-error"}));
}

TEST(WindowsTrial, WithoutAVersionToTryTheUpdateStartsUntriedAndAStaleRecordGoes) {
    TempDir base;
    const Install at = install(base, "exit 3");
    ASSERT_TRUE(os::write_file(at.folder / os::kTrialRecordName, "trial 1.9.0\nexecutable dunekit.exe\n"));

    ASSERT_EQ(run(at.executable, {L"swap", at.update_file.native(), L"200"}), 0)
        << read(at.folder / L"swap-error");
    ASSERT_TRUE(eventually([&] { return !fs::exists(at.folder / L"dunekit_apply_update.bat"); }, 180s));
    ASSERT_TRUE(eventually([&] { return fs::exists(at.folder / L"started"); }, 30s));

    EXPECT_EQ(read(at.folder / L"started"), "new\nended\n");
    EXPECT_TRUE(read(at.executable).ends_with("exit 3")) << "nothing watched it, so nothing rolled it back";
    EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"old-ended", L"started"}));
}
