#pragma once
// The program's side of an update on trial (the records are described in os/trial_records.hpp): learning at
// start that this run is the new version on trial, reporting the running version once the page has answered,
// and the versions that failed their trial, which the check passes over.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.hpp"
#include "os/trial_records.hpp"

namespace dunekit::update {

// The running executable's folder, where the records live; nothing when the system does not say.
std::optional<std::filesystem::path> executable_folder();

// True when the trial record in `folder` holds an offered version and no report yet, and a waiter (or
// trial watch) still watches it: this run is the new version on trial.
bool is_on_trial(const std::filesystem::path& folder);

// What a start did with a trial that nothing watches any more.
enum class LeftTrial {
    None,     // no trial left, one still watched, or one whose old executable cannot be put back now
    Tidied,   // the trial had ended (proven, or its record gone): the kept old file and records removed
    PutBack,  // the trial never ended: the old executable is back in place and must be started instead
};

// Finishes what a waiter or trial watch that is gone (killed, or the machine went off) left of a trial
// beside `executable`, deciding from the records as the waiter would have: a proof of the offered version
// ends the trial as proven; without one the old executable goes back, without blame (nothing shows that
// the new version failed) but logged. Call with the install's lock held, before anything else.
LeftTrial finish_left_trial(const std::filesystem::path& executable);

// Appends "proven <version>" to the trial record, in one write. The waiter compares it with the offered
// version. Silent when the record is gone (the waiter has already decided).
void report_running_version(const std::filesystem::path& folder, std::string_view version);

// The versions recorded as failed in `folder`, in their loggable form, oldest first. An unreadable or
// missing record holds none; malformed lines are passed over.
std::vector<std::string> failed_versions(const std::filesystem::path& folder);

// Drops the recorded failures of versions older than `offered`: a rollback is no reason to hold back a
// release once a newer one has come (the failure may have been the machine's, not the release's).
void forget_failures_older_than(const std::filesystem::path& folder, std::string_view offered);

// What the swap needs to put `version` on trial: its loggable form and the rollback's log line.
os::SwapTrial swap_trial_for(std::string_view version);

// Windows: when this process is the trial watch that the swap script started (os/trial_records.hpp), watches
// the version and executable the trial record names, and returns the process's exit code. Nothing for any
// other process, and on POSIX systems, where the swap's own waiter watches.
std::optional<int> watch_trial_when_asked(std::chrono::milliseconds limit = os::kTrialLimit);

}  // namespace dunekit::update
