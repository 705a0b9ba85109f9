#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "os/os.hpp"
#include "os/posix/swap_steps.hpp"
#include "os/trial_records.hpp"
#include "signing.hpp"
#include "swap_helpers.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dunekit::testing::read_whole;
using dunekit::testing::TempDir;
using namespace dunekit::testing;

namespace {

// The "new version": a script that notes its own path, its working folder and whether the old
// process had ended when it started.
constexpr const char* kNewVersion = R"(#!/bin/sh
here=$(dirname "$0")
if [ -e "$here/old-ended" ]; then old=ended; else old=running; fi
printf '%s\n%s\n%s\n' "$0" "$PWD" "$old" > "$here/started.tmp"
mv "$here/started.tmp" "$here/started"
if [ -e "$here/dunekit_trial.txt" ]; then printf 'proven 0.2.0\n' >> "$here/dunekit_trial.txt"; fi
)";

}  // namespace

TEST(Swap, TheNewExecutableTakesThePathAndStartsAfterTheOldHasEnded) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << kNewVersion;
    fs::permissions(update_file,
                    fs::perms::owner_read | fs::perms::owner_write);  // as downloaded: not runnable

    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()});

    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_for(folder / "started", 10s)) << "the new version did not start";
    ASSERT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 10s)) << "the proven version keeps the old file";
    EXPECT_EQ(read_whole(folder / "started"),
              (folder / "dunekit").string() + "\n" + base.path().string() + "\nended\n");
    EXPECT_EQ(read_whole(folder / "dunekit"), kNewVersion);
    struct stat mode {};
    ASSERT_EQ(::stat((folder / "dunekit").c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, static_cast<unsigned>(fs::status(DUNEKIT_SWAP_PROBE).permissions()) & 0777)
        << "the new file takes the old one's mode";
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"dunekit", "dunekit.lock", "old-ended", "started"}))
        << "nothing is left behind";
}

// A crash or power loss right after the rename must find the new file's bytes on disk, not an empty file in
// the executable's place: the update file is flushed before it takes the path, and the folder after.
TEST(Swap, TheUpdateFileReachesTheDiskBeforeItTakesTheExecutablesPath) {
    TempDir base;
    const auto folder = fs::canonical(install_folder(base));
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << kNewVersion;
    const auto log = base.path() / "syscalls.log";
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string previous_options = sanitizer_options ? sanitizer_options : "";
    // The probe goes first in the library list; the sanitizer runtime need not.
    ::setenv("ASAN_OPTIONS", (previous_options + ":verify_asan_link_order=0").c_str(), 1);
    ::setenv("LD_PRELOAD", DUNEKIT_SYSCALL_ORDER_PROBE, 1);
    ::setenv("DUNEKIT_SYSCALL_LOG", log.c_str(), 1);
    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()});
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("DUNEKIT_SYSCALL_LOG");
    if (sanitizer_options)
        ::setenv("ASAN_OPTIONS", previous_options.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");

    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_for(folder / "started", 10s)) << "the new version did not start";
    std::vector<std::string> calls;
    std::istringstream lines(read_whole(log));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    const auto position = [&](const std::string& call) {
        return std::ranges::find(calls, call) - calls.begin();
    };
    const auto renamed = position("rename\t" + update_file.string() + "\t" + (folder / "dunekit").string());
    const auto file_flushed = position("fsync\t" + update_file.string());
    ASSERT_LT(renamed, std::ssize(calls)) << "no rename of the update file:\n" << read_whole(log);
    EXPECT_LT(file_flushed, renamed) << read_whole(log);
    const auto folder_flushed =
        std::find(calls.begin() + renamed, calls.end(), "fsync\t" + folder.string()) - calls.begin();
    EXPECT_LT(folder_flushed, std::ssize(calls)) << "the folder is not flushed after the rename:\n"
                                                 << read_whole(log);
}

TEST(Swap, AFailedSwapLeavesTheOldExecutableInPlaceAndNothingRestarts) {
    struct Case {
        const char* name;
        bool update_is_folder;  // passes the mode step, so the waiter exists when the rename fails
        const char* error;
    };
    const Case cases[] = {
        {"no update file", false, "error: No such file or directory\n"},
        {"the rename fails after the waiter started", true, "error: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const auto folder = install_folder(base);
        const std::string old_bytes = read_whole(folder / "dunekit");
        const auto update_file = folder / "dunekit_update.exe";
        if (c.update_is_folder) fs::create_directory(update_file);

        const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()});

        EXPECT_EQ(old.exit_code, 3);
        EXPECT_EQ(old.output, c.error);
        EXPECT_EQ(read_whole(folder / "dunekit"), old_bytes);
        // A waiter that wrongly went ahead would start the old program at once; give it time to show.
        std::this_thread::sleep_for(500ms);
        std::set<std::string> expected{"dunekit", "dunekit.lock"};
        if (c.update_is_folder) expected.insert("dunekit_update.exe");
        EXPECT_EQ(names_in(folder), expected);
        // The old executable still runs.
        EXPECT_EQ(run_probe(folder / "dunekit", base.path(), {}).exit_code, 0);
        EXPECT_TRUE(fs::exists(folder / "restarted"));
    }
}

namespace {

// The state letter of a process ('T' when stopped), or nothing once it is gone or a zombie.
std::optional<char> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') return std::nullopt;
    return state;
}

bool wait_until_stopped(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (process_state(pid) == 'T') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Reads "waiter <pid>" from the probe's output as the waiter announces it before stopping.
pid_t read_waiter_pid(int fd) {
    std::string text;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') text += c;
    return text.starts_with("waiter ") ? std::stoi(text.substr(7)) : -1;
}

struct StartedSwap {
    pid_t program = -1;
    int output = -1;  // the read end of the program's (and its waiter's) standard output
};

// Starts the stand-in program swapping `update_file` in, stopping at `step`.
StartedSwap start_swap(const fs::path& program_file, const fs::path& update_file, dunekit::os::SwapStep step,
                       std::vector<std::string> more = {}) {
    int output[2];
    if (::pipe(output) != 0) return {};
    std::vector<std::string> arguments{program_file.string(), update_file.string(),
                                       std::to_string(static_cast<int>(step))};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string& probe = arguments[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t program = -1;
    if (posix_spawn(&program, probe.c_str(), &actions, nullptr, argv.data(), environ) != 0) program = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    return {program, output[0]};
}

}  // namespace

// Stops the swap at each of its steps in turn and kills what runs there (the waiter, and the program), as
// a crash or a power loss would. After every kill the executable's path holds a runnable executable, the old
// or the new one, and starting it works.
TEST(Swap, KilledAtAnyStepTheExecutablesPathStillStartsAProgram) {
    using dunekit::os::SwapStep;
    struct Case {
        SwapStep step;
        bool in_waiter;
        const char* in_place;  // what the path holds afterwards: "old", "new", or "either" (a race)
        bool restarts;         // whether the new version starts on its own after the kill
    };
    const Case cases[] = {
        {SwapStep::ModeCopied, false, "old", false},      {SwapStep::OldKept, false, "old", false},
        {SwapStep::WaiterStarted, true, "either", false}, {SwapStep::WaiterForked, false, "old", false},
        {SwapStep::Renamed, false, "new", false},         {SwapStep::WaiterTold, false, "new", true},
        {SwapStep::WaiterWaiting, true, "new", false},    {SwapStep::ProgramEnded, true, "new", false},
        {SwapStep::TrialStarted, true, "new", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stopped at step " << static_cast<int>(c.step));
        TempDir base;
        const auto folder = install_folder(base);
        const auto update_file = folder / "dunekit_update.exe";
        std::ofstream(update_file) << kNewVersion;

        const auto [program, output] = start_swap(folder / "dunekit", update_file, c.step);
        ASSERT_GT(program, 0);
        const pid_t stopped = c.in_waiter ? read_waiter_pid(output) : program;
        ASSERT_GT(stopped, 0);
        ASSERT_TRUE(wait_until_stopped(stopped));
        ::kill(stopped, SIGKILL);
        ::kill(program, SIGKILL);  // and the program, wherever it is
        ::waitpid(program, nullptr, 0);
        ::close(output);
        // A waiter that survived acts now that the program is gone. Only one told to go starts anything;
        // one that starts without the word would show within the moment given here.
        if (c.restarts) {
            EXPECT_TRUE(wait_for(folder / "started", 10s)) << "the restart after the program's end";
        } else {
            std::this_thread::sleep_for(500ms);
            EXPECT_FALSE(fs::exists(folder / "started")) << "the new version started without the word";
            EXPECT_FALSE(fs::exists(folder / "restarted")) << "the old version started without the word";
        }
        fs::remove(folder / "started");

        const bool holds_new = read_whole(folder / "dunekit") == kNewVersion;
        if (std::string(c.in_place) != "either") {
            EXPECT_EQ(holds_new ? "new" : "old", std::string(c.in_place));
        }
        // Starting what is in place works.
        ASSERT_EQ(run_probe(folder / "dunekit", base.path(), {}).exit_code, 0);
        EXPECT_TRUE(fs::exists(folder / (holds_new ? "started" : "restarted")));
    }
}

TEST(Swap, ASecondStartDuringTheSwapRunsTheNewVersionAndTheRestartStillHappens) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << kNewVersion;

    // The waiter is stopped while it waits for the program: meanwhile the user starts the program again.
    const auto [program, output] =
        start_swap(folder / "dunekit", update_file, dunekit::os::SwapStep::WaiterWaiting);
    ASSERT_GT(program, 0);
    const pid_t waiter = read_waiter_pid(output);
    ASSERT_TRUE(wait_until_stopped(waiter));

    ASSERT_EQ(run_probe(folder / "dunekit", base.path(), {}).exit_code, 0);  // the second start
    ASSERT_TRUE(wait_for(folder / "started", 5s)) << "the second start runs the new version";
    fs::remove(folder / "started");

    ::waitpid(program, nullptr, 0);
    ::kill(waiter, SIGCONT);
    EXPECT_TRUE(wait_for(folder / "started", 10s)) << "the restart still follows the program's end";
    ::close(output);
}

// Two launchers from one folder once raced: a second one downloading while the first swapped could have
// its half-written update file renamed into place. Now the second start ends before touching anything.
TEST(Swap, ASecondLauncherWhileTheFirstSwapsEndsWithoutTouchingTheUpdate) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << kNewVersion;
    const std::string old_bytes = read_whole(folder / "dunekit");

    const auto [program, output] =
        start_swap(folder / "dunekit", update_file, dunekit::os::SwapStep::WaiterForked);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_until_stopped(program));

    const auto second = folder / "second_update.exe";
    std::ofstream(second) << "#!/bin/sh\necho second > \"$(dirname \"$0\")/second-started\"\n";
    const ProbeRun run = run_probe(folder / "dunekit", base.path(), {second.string()});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.output, "busy\n");
    EXPECT_EQ(read_whole(folder / "dunekit"), old_bytes) << "the second start swapped nothing";
    EXPECT_EQ(read_whole(update_file), kNewVersion) << "nor touched the first one's update";

    ::kill(program, SIGCONT);
    ::waitpid(program, nullptr, 0);
    ::close(output);
    ASSERT_TRUE(wait_for(folder / "started", 10s)) << "the first swap completes";
    EXPECT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 10s));
    EXPECT_FALSE(fs::exists(folder / "second-started"));
}

TEST(Swap, TheInstallLockGoesWithAKilledHolder) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << kNewVersion;
    const auto [program, output] =
        start_swap(folder / "dunekit", update_file, dunekit::os::SwapStep::ModeCopied);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(wait_until_stopped(program));
    EXPECT_EQ(run_probe(folder / "dunekit", base.path(), {}).exit_code, 4) << "held while the first lives";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ::close(output);
    EXPECT_EQ(run_probe(folder / "dunekit", base.path(), {}).exit_code, 0) << "free once it is gone";
    EXPECT_TRUE(fs::exists(folder / "restarted"));
}

// The new version starts only once the ended program's lock on the install is free: a process that
// inherited it (here a forked child of the old program) may hold it a moment longer, and a new version
// that found it taken would end at once and count as failed. Told by the order of events: the test lets
// the lock go only once the waiter is seen waiting for it.
TEST(Swap, TheNewVersionStartsOnlyAfterTheInstallLockIsReleased) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << R"(#!/bin/sh
here=$(dirname "$0")
if [ -e "$here/release" ]; then echo after; else echo before; fi > "$here/started.tmp"
mv "$here/started.tmp" "$here/started"
printf 'proven 0.2.0\n' >> "$here/dunekit_trial.txt"
)";
    const auto [program, output] =
        start_swap(folder / "dunekit", update_file, dunekit::os::SwapStep::WaiterWaiting, {"60000", "hold"});
    ASSERT_GT(program, 0);
    const pid_t waiter = read_waiter_pid(output);
    ASSERT_GT(waiter, 0);
    ASSERT_TRUE(wait_until_stopped(waiter));
    ::waitpid(program, nullptr, 0);  // the program has ended; its child holds the lock on
    ::kill(waiter, SIGCONT);

    // Waiting for the lock, the waiter has the install's lock file open.
    const auto waits_for_lock = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(waiter) + "/fd", error))
            if (fs::read_symlink(entry.path(), error) == folder / "dunekit.lock") return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!waits_for_lock() && !fs::exists(folder / "started") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    std::ofstream(folder / "release").flush();

    ASSERT_TRUE(wait_for(folder / "started", 20s)) << "the new version did not start";
    EXPECT_EQ(read_whole(folder / "started"), "after\n") << "the new version started while the lock was held";
    EXPECT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 20s)) << "and proved itself";
    ::close(output);
}

// Desktops and service managers start programs with standard streams closed: the install's lock then
// takes descriptor 0, which the waiter must not hand on to the new version, or the new version finds its
// install taken, ends, and is rolled back for good.
TEST(Swap, AProgramStartedWithoutStandardStreamsStillHandsTheLockOver) {
    constexpr const char* kChecksTheLock = R"(#!/bin/sh
here=$(dirname "$0")
if flock -n "$here/dunekit.lock" true; then echo free; else echo held; fi > "$here/lock.tmp"
mv "$here/lock.tmp" "$here/lock"
printf 'proven 0.2.0\n' >> "$here/dunekit_trial.txt"
)";
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {{"no standard input", {0}}, {"none of the three", {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const auto folder = install_folder(base);
        const auto update_file = folder / "dunekit_update.exe";
        std::ofstream(update_file) << kChecksTheLock;

        const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()}, c.closed);

        ASSERT_EQ(old.exit_code, 0) << old.output;
        ASSERT_TRUE(wait_for(folder / "lock", 30s)) << "the new version did not start";
        EXPECT_EQ(read_whole(folder / "lock"), "free\n");
        ASSERT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 30s))
            << "the new version did not prove itself";
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"dunekit", "dunekit.lock", "lock", "old-ended"}));
    }
}

// A standard stream that is an ordinary file (output redirected to a file, here on the install's own file
// system) is the new version's too: only the install folder's lock, or a stream missing, is replaced.
TEST(Swap, AStandardStreamThatIsAFileOnTheInstallsFileSystemIsHandedOn) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << R"(#!/bin/sh
echo "the new version's output"
printf 'proven 0.2.0\n' >> "$(dirname "$0")/dunekit_trial.txt"
)";
    const auto output = folder / "launcher-output.txt";
    struct stat file_status {
    }, folder_status{};
    std::ofstream(output).flush();
    ASSERT_EQ(::stat(output.c_str(), &file_status), 0);
    ASSERT_EQ(::stat(folder.c_str(), &folder_status), 0);
    ASSERT_EQ(file_status.st_dev, folder_status.st_dev) << "the file lies on the install's file system";

    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()}, {}, output);

    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 30s)) << "the new version did not prove itself";
    EXPECT_EQ(read_whole(output), "the new version's output\n");
}

// Every test passes a limit of its own; this is the one the program itself gives a new version.
TEST(Swap, ANewVersionHasAMinuteToProveItselfByDefault) {
    EXPECT_EQ(dunekit::os::kTrialLimit, std::chrono::milliseconds(60'000));
}
