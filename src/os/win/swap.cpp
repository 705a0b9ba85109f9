// The swap on Windows. The running executable's file cannot be replaced, so the swap script does it once
// this process has ended (swap_script.hpp). This process holds its own file open, without delete
// sharing, until it ends: that is what the script's wait watches for, and it also covers a crash.

#include <windows.h>

#include "os/os.hpp"
#include "os/trial_records.hpp"
#include "os/win/handle.hpp"
#include "os/win/long_path.hpp"
#include "os/win/process.hpp"
#include "os/win/swap_script.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

namespace {

// The trial record names the offered version and the executable the trial watch starts
// (os/trial_records.hpp), written whole or not at all. Without a version to try, a record left from before is
// removed: the script then starts the update untried.
std::expected<void, std::string> write_trial_record(const win::SwapPaths& paths, const std::string& version) {
    if (version.empty()) {
        (void)remove_file(paths.trial_record);
        return {};
    }
    auto unfinished = paths.trial_record;
    unfinished += L".tmp";
    const std::string text = std::string(kTrialLine) + version + "\n" + std::string(kExecutableLine) +
                             win::narrow(paths.executable.filename().native()) + "\n";
    if (auto written = write_file(unfinished, text); !written) return written;
    if (!::MoveFileExW(win::api_path(unfinished).c_str(), win::api_path(paths.trial_record).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(win::last_error_text());
    return {};
}

}  // namespace

std::expected<void, std::string> swap_in_and_restart(const std::filesystem::path& update_file,
                                                     const std::filesystem::path& executable,
                                                     const SwapTrial& trial) {
    if (!executable.has_parent_path()) return std::unexpected(win::error_text(ERROR_BAD_PATHNAME));
    if (trial.version.find_first_of("\t\n") != std::string::npos)
        return std::unexpected(std::string("version not recordable"));
    const win::SwapPaths paths = win::swap_paths(executable, update_file);

    // Read sharing only: while this handle lives, the file can be neither renamed nor deleted.
    win::UniqueHandle hold(::CreateFileW(win::api_path(executable).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hold) return std::unexpected(win::last_error_text());

    // The update file reaches the disk before the script moves it into place: a power loss after the
    // move must not leave a partly written executable.
    {
        win::UniqueHandle update(::CreateFileW(win::api_path(update_file).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (update) (void)::FlushFileBuffers(update.get());  // a file that cannot be flushed still moves
    }
    if (auto recorded = write_trial_record(paths, trial.version); !recorded) return recorded;
    // Without a started script the trial record would only mislead the next start.
    auto give_up = [&](std::string error) {
        (void)remove_file(paths.trial_record);
        return std::unexpected(std::move(error));
    };
    if (auto written = write_file(paths.script, win::swap_script_text()); !written)
        return give_up(written.error());
    const auto system = win::system_folder();
    if (!system) return give_up(system.error());
    if (auto started = win::start_detached(win::swap_process(paths, *system)); !started)
        return give_up(started.error());

    hold.release();  // kept open until the process ends; the script waits for exactly that
    return {};
}

}  // namespace dunekit::os
