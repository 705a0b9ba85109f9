#pragma once
// One launcher at a time per install: a lock on the executable folder, held for the life of the process.
// On POSIX systems the folder itself is locked (flock); on Windows a mutex of the session named after the
// folder is owned. Neither writes anything there. The system drops the lock when the process ends in any
// way, a crash or a kill included, so a stale lock never keeps a later start out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunekit::os {

class InstallLock {
  public:
    // Takes the lock on the install `folder` without waiting: the lock, nothing when another process holds
    // it, or the system's error text when it cannot be taken.
    static std::expected<std::optional<InstallLock>, std::string> try_take(
        const std::filesystem::path& folder);
    // Asks the launcher of this user that holds the lock on `folder` to bring its window to the front and
    // restore it (the shell answers; POSIX: the lock file names the holder, which this process signals).
    // False when no such launcher could be asked.
    static bool ask_holder_to_show(const std::filesystem::path& folder);
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock();

  private:
    explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace dunekit::os
