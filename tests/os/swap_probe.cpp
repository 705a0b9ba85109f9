// Stands in for the launcher in the swap tests. With the path of an update file it swaps that file into
// its own place as the launcher does, offered as version 0.2.0, writes "old-ended" beside itself just
// before it ends, and ends with code 0 (3 when the swap failed, after printing the error); a second
// argument names the step of the swap at which it stops (see os::SwapStep), a third the trial limit in
// milliseconds; a fourth, "hold", first starts a child that inherits the install's lock and keeps it until
// a file "release" appears beside the probe. Started without arguments, as the restart or a rollback would
// start it, it leaves
// "restarted" beside itself. Like the launcher it first takes the install's lock; when another process
// holds it, it prints "busy" and ends with code 4 without touching anything.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "os/install_lock.hpp"
#include "os/os.hpp"
#include "os/posix/swap_steps.hpp"
#include "os/trial_records.hpp"

int main(int argc, char** argv) {
    const auto executable = dunekit::os::executable_path();
    if (!executable) return 2;
    const auto folder = executable->parent_path();
    auto lock = dunekit::os::InstallLock::try_take(folder);
    if (!lock) return 2;
    if (!*lock) {
        std::printf("busy\n");
        return 4;
    }
    if (argc < 2) {
        (void)dunekit::os::write_file(folder / "restarted", "");
        return 0;
    }
    const auto stop_at = static_cast<dunekit::os::SwapStep>(argc > 2 ? std::atoi(argv[2]) : 0);
    const auto limit = argc > 3 ? std::chrono::milliseconds(std::atoi(argv[3])) : dunekit::os::kTrialLimit;
    if (argc > 4 && std::string_view(argv[4]) == "hold" && ::fork() == 0) {
        // Forked, not started: the lock's descriptor stays open here, as in any child that inherits it.
        for (int i = 0; i < 6000 && !std::filesystem::exists(folder / "release"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(0);
    }
    const dunekit::os::SwapTrial trial{
        .version = "0.2.0",
        .log_file = folder / "dunekit-update.log",
        .rollback_log_prefix = "rolled back remote=0.2.0 failure=",
        .cut_short_log_prefix = "trial cut short remote=0.2.0 end=",
    };
    if (const auto swapped =
            dunekit::os::swap_in_and_restart_stopping(argv[1], *executable, trial, stop_at, limit);
        !swapped) {
        std::printf("error: %s\n", swapped.error().c_str());
        return 3;
    }
    // Long enough that a restart which did not wait for the end would be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)dunekit::os::write_file(folder / "old-ended", "");
    return 0;
}
