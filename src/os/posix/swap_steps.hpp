#pragma once
// The swap's steps, for the tests that stop the swap at each one and kill it there (POSIX only).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "os/os.hpp"

namespace dunekit::os {

// The steps of the swap in the order they happen, for the tests that stop it at each one and kill it there.
enum class SwapStep {
    None,
    ModeCopied,     // the program: the update file has the executable's mode, no waiter yet
    OldKept,        // the program: the old file kept aside, the trial recorded, no waiter yet
    WaiterStarted,  // the waiter: started, has not heard from the program
    WaiterForked,   // the program: the waiter exists, nothing renamed
    Renamed,        // the program: the update file is the executable now, the waiter not told
    WaiterTold,     // the program: the waiter knows, the program has not ended
    WaiterWaiting,  // the waiter: told, waiting for the program to end
    ProgramEnded,   // the waiter: the program has ended, the executable not started yet
    TrialStarted,   // the waiter: the new version started and on trial
};

// The swap as above, stopping the process at `stop_at` with SIGSTOP (the waiter first writes
// "waiter <pid>" on the standard output so that a test can find it), and with a trial limit of the
// test's choosing.
std::expected<void, std::string> swap_in_and_restart_stopping(const std::filesystem::path& update_file,
                                                              const std::filesystem::path& executable,
                                                              const SwapTrial& trial, SwapStep stop_at,
                                                              std::chrono::milliseconds trial_limit);

}  // namespace dunekit::os
