#pragma once
// The swap script "dunekit_apply_update.bat": a running executable's file cannot be replaced on
// Windows, so after the program has ended the command interpreter swaps the update in and starts it.
//
// The script's text is plain ASCII and names no path. cmd reads a batch file in the console's code
// page, so a path outside ASCII written into it would be read wrongly, and a "%" in a path would be
// expanded as a variable. The paths reach the script as environment variables of the interpreter's
// process (UTF-16, like every path), read with delayed expansion, whose result is never parsed again.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "os/win/process.hpp"

namespace dunekit::os::win {

inline constexpr std::wstring_view kSwapScriptName = L"dunekit_apply_update.bat";
inline constexpr std::wstring_view kOldExecutableName = L"dunekit.exe.old";

// Environment variables that carry the paths to the script.
inline constexpr std::wstring_view kExecutableVariable = L"DUNEKIT_EXE";          // the program to replace
inline constexpr std::wstring_view kOldVariable = L"DUNEKIT_EXE_OLD";             // where the old one waits
inline constexpr std::wstring_view kUpdateVariable = L"DUNEKIT_UPDATE_FILE";      // the verified update
inline constexpr std::wstring_view kScriptVariable = L"DUNEKIT_SWAP_SCRIPT";      // the script itself
inline constexpr std::wstring_view kTrialVariable = L"DUNEKIT_TRIAL";             // the trial record
inline constexpr std::wstring_view kTrialWatchVariable = L"DUNEKIT_TRIAL_WATCH";  // the watch's copy

// How long the script waits for the old program to end before it gives up and starts what is in place.
inline constexpr std::chrono::seconds kSwapWaitLimit{120};

// The script's text, lines ended by CR LF. Once a second, up to `wait_limit`, it tries to rename the
// executable aside to the old name; that fails while the old program still runs, since the program
// holds its own file open without delete sharing until it ends. Once renamed, the update is moved into
// the executable's path; if that fails, the old executable is moved back. With the update in place and a
// trial recorded, it starts a copy of the old executable as the trial watch (os.hpp: watch_trial) and
// waits for it; once the trial has ended it deletes the copy, the old file (which a rollback has moved
// back already) and itself. Otherwise (no trial, the move failed, the wait ran out) it starts whatever
// is in the executable's path, deletes the old file and itself.
std::string swap_script_text(std::chrono::seconds wait_limit = kSwapWaitLimit);

struct SwapPaths {
    std::filesystem::path executable;
    std::filesystem::path update_file;
    std::filesystem::path script;          // the executable's folder joined with kSwapScriptName
    std::filesystem::path old_executable;  // the executable's folder joined with kOldExecutableName
    std::filesystem::path trial_record;    // the executable's folder joined with the trial record's name
    std::filesystem::path trial_watch;     // the same with the trial watch's name (os/trial_records.hpp)
};

// The paths of a swap of `update_file` into `executable`'s place.
SwapPaths swap_paths(const std::filesystem::path& executable, const std::filesystem::path& update_file);

// The longest path that cmd and its "start" take (MAX_PATH less the terminating null): a longer one is
// not found ("The system cannot find the file specified"), whatever the system's long-path setting. A
// folder's short (8.3) name does not help: "start" looks a program up by its long name.
inline constexpr std::size_t kCmdPathLimit = 259;

// Whether cmd can take every path of the swap (the executable, the update, the script, the old file, the
// trial record, the watch's copy); else a text for the user (German) that says what to do.
std::expected<void, std::string> check_paths_for_cmd(const SwapPaths& paths);

// How the interpreter is started for the script: the system's cmd.exe (by full path, never searched
// for) with "/C", "start", "", "/MIN" and the script, in the executable's folder, with the paths in its
// environment. The script is named by its bare file name in that folder, so no path is ever parsed by
// cmd's command line either; a folder that cmd cannot use as its current folder (a network share)
// gets the full path instead.
ProcessStart swap_process(const SwapPaths& paths, const std::filesystem::path& system_folder);

}  // namespace dunekit::os::win
