#pragma once
// The files of an update on trial, shared by the waiter that supervises the new version (os/) and the
// program that reports on itself and passes over failed versions (update/). All live in the executable
// folder, so that one install never sees another's, and all are small line records:
//
//   "dunekit.exe.old"     the previous executable, kept until the new one has proven itself
//   "dunekit_trial.txt"   "trial <offered version>\n" (on Windows then "executable <its file name>\n",
//                         for the trial watch); the new process appends "proven <its version>\n" once its
//                         page has answered its first command
//   "dunekit_trial_watch.exe"  Windows: the copy of the previous executable that watches the trial (the
//                         command interpreter starts programs by an ".exe" name only); gone after it
//   "dunekit_failed.txt"  one line per rolled-back version: "<version>\t<UTC seconds>\t<failure>\n"
//
// Versions in these records are in their loggable form (text::loggable): one line, no tab.

#include <chrono>
#include <string_view>

namespace dunekit::os {

inline constexpr std::string_view kOldExecutableName = "dunekit.exe.old";
inline constexpr std::string_view kTrialRecordName = "dunekit_trial.txt";
inline constexpr std::string_view kFailedRecordName = "dunekit_failed.txt";
inline constexpr std::string_view kTrialLine = "trial ";
inline constexpr std::string_view kProvenLine = "proven ";
inline constexpr std::string_view kExecutableLine = "executable ";
inline constexpr std::string_view kTrialWatchName = "dunekit_trial_watch.exe";

// How long a new version may take to prove itself before it counts as hung. The page normally answers
// within a second or two; a slow disk or a busy machine is allowed plenty.
inline constexpr std::chrono::milliseconds kTrialLimit{60'000};

}  // namespace dunekit::os
