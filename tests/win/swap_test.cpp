// The real swap under the real command interpreter: the stand-in launcher swaps a new version into its
// own place through "dunekit_apply_update.bat", in folders whose names break naive scripts.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <set>
#include <thread>

#include "os/os.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "os/win/process.hpp"
#include "os/win/swap_script.hpp"
#include "os/win/wide_text.hpp"
#include "stand_in_marks.hpp"
#include "stand_in_runs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace os = dunekit::os;
namespace win = dunekit::os::win;
using dunekit::testing::kNewVersionMark;
using dunekit::testing::TempDir;
using namespace dunekit::testing;
using namespace std::chrono_literals;

namespace {

bool wait_for(const fs::path& file, std::chrono::seconds at_most) {
    return eventually([&] { return fs::exists(file); }, at_most);
}

// The script deletes itself as its last step; wait for that before looking at the folder.
bool wait_until_gone(const fs::path& file, std::chrono::seconds at_most) {
    return eventually([&] { return !fs::exists(file); }, at_most);
}

// An install folder with the stand-in as "dunekit.exe" and, unless told otherwise, the new version (the
// stand-in with the mark appended) as the verified update file.
struct Install {
    fs::path folder;
    fs::path executable;
    fs::path update_file;
};

Install install(const TempDir& base, const std::wstring& folder_name, bool with_update = true) {
    Install at;
    at.folder = base.path() / folder_name;
    fs::create_directories(at.folder);
    at.executable = at.folder / L"dunekit.exe";
    at.update_file = at.folder / L"dunekit_update.exe";
    fs::copy_file(stand_in(), at.executable);
    if (with_update) {
        const std::string program = read(stand_in());
        EXPECT_TRUE(os::write_file(at.update_file, program + std::string(kNewVersionMark)));
    }
    return at;
}

}  // namespace

TEST(WindowsSwap, TheNewVersionTakesThePathAndStartsOnceTheOldHasEnded) {
    struct Case {
        const char* name;
        std::wstring folder;
        int old_runs_ms;
    };
    const Case cases[] = {
        {"a blank in the folder's name", L"Spiele mit Leerzeichen", 200},
        {"a folder outside ASCII", L"J\u00fcrgen", 200},
        // Not "!": Wine's cmd expands it again inside a delayed-expanded value, which Windows' cmd does not.
        {"percent signs and more that cmd would expand", L"100% sicher %PATH% ^&x", 200},
        {"the old program still runs for a few seconds", L"Spiele von J\u00fcrgen", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const Install at = install(base, c.folder);

        ASSERT_EQ(run(at.executable, {L"swap", at.update_file.native(), std::to_wstring(c.old_runs_ms)}), 0)
            << read(at.folder / L"swap-error");

        ASSERT_TRUE(wait_for(at.folder / L"started", 30s)) << "nothing was started";
        EXPECT_EQ(read(at.folder / L"started"), "new\nended\n");
        EXPECT_TRUE(read(at.executable).ends_with(kNewVersionMark));
        EXPECT_TRUE(wait_until_gone(at.folder / L"dunekit_apply_update.bat", 10s)) << "the script stayed";
        EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"old-ended", L"started"}));
    }
}

TEST(WindowsSwap, AMoveThatFailsBringsTheOldProgramBackAndStartsIt) {
    TempDir base;
    const Install at = install(base, L"J\u00fcrgens Spiele", false);  // the update file has vanished
    const std::string old_program = read(at.executable);

    ASSERT_EQ(run(at.executable, {L"swap", at.update_file.native(), L"500"}), 0)
        << read(at.folder / L"swap-error");

    ASSERT_TRUE(wait_for(at.folder / L"started", 30s)) << "nothing was started";
    EXPECT_EQ(read(at.folder / L"started"), "old\nended\n");
    EXPECT_EQ(read(at.executable), old_program);
    EXPECT_TRUE(wait_until_gone(at.folder / L"dunekit_apply_update.bat", 10s));
    EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"old-ended", L"started"}));
}

TEST(WindowsSwap, WhenTheOldProgramNeverLetsGoTheBoundedWaitStartsWhatIsInPlace) {
    TempDir base;
    const Install at = install(base, L"Spiele mit Leerzeichen");
    const std::string old_program = read(at.executable);
    // Holds the executable as a program that never ends would: renaming it aside keeps failing.
    const win::UniqueHandle hold(::CreateFileW(at.executable.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold);
    const win::SwapPaths paths = win::swap_paths(at.executable, at.update_file);
    ASSERT_TRUE(os::write_file(paths.script, win::swap_script_text(std::chrono::seconds(2))));
    const auto system = win::system_folder();
    ASSERT_TRUE(system.has_value());

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(win::start_detached(win::swap_process(paths, *system)));

    ASSERT_TRUE(wait_for(at.folder / L"started", 30s)) << "the wait did not end";
    // The two waits ("timeout /t 1", each a program of its own) took 1.43 s in all once on a loaded
    // machine; a script that skips them ends in a fraction of a second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "it did not wait at all";
    EXPECT_EQ(read(at.folder / L"started"), "old\nrunning\n");
    EXPECT_EQ(read(at.executable), old_program);
    EXPECT_TRUE(fs::exists(at.update_file)) << "the update stays for a later attempt";
    EXPECT_TRUE(wait_until_gone(paths.script, 10s));
    EXPECT_FALSE(fs::exists(paths.old_executable));
}

TEST(WindowsSwap, ASwapThatCannotBeSetInMotionLeavesEverythingAsItWas) {
    TempDir base;
    const Install at = install(base, L"Spiele");
    const fs::path executable_elsewhere = base.path() / L"fehlt" / L"dunekit.exe";  // no such file
    const auto swapped = os::swap_in_and_restart(at.update_file, executable_elsewhere, {});
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), win::error_text(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(names_in(at.folder), (std::set<std::wstring>{L"dunekit.exe", L"dunekit_update.exe"}));
}
