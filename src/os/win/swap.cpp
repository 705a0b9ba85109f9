// The swap on Windows. The running executable's file cannot be replaced, so the swap script does it once
// this process has ended (swap_script.hpp). This process holds its own file open, without delete
// sharing, until it ends: that is what the script's wait watches for, and it also covers a crash.

#include <windows.h>

#include "os/os.hpp"
#include "os/win/handle.hpp"
#include "os/win/long_path.hpp"
#include "os/win/process.hpp"
#include "os/win/swap_script.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

std::expected<void, std::string> swap_in_and_restart(const std::filesystem::path& update_file,
                                                     const std::filesystem::path& executable,
                                                     const SwapTrial& /*trial*/) {
    // The swap script keeps the old file until the new one is in place but does not supervise it yet:
    // a version that fails after the move is not rolled back on Windows.
    if (!executable.has_parent_path()) return std::unexpected(win::error_text(ERROR_BAD_PATHNAME));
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
    if (auto written = write_file(paths.script, win::swap_script_text()); !written) return written;
    const auto system = win::system_folder();
    if (!system) return std::unexpected(system.error());
    if (auto started = win::start_detached(win::swap_process(paths, *system)); !started) return started;

    hold.release();  // kept open until the process ends; the script waits for exactly that
    return {};
}

}  // namespace dunekit::os
