#pragma once
// One launcher at a time per install: a lock on "dunekit.lock" in the executable folder, held for the
// life of the process (flock on POSIX systems, a handle without sharing on Windows). The system drops it
// when the process ends in any way, a crash or a kill included, so a stale lock never keeps a later
// start out; the file itself stays.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunekit::os {

inline constexpr std::string_view kInstallLockName = "dunekit.lock";

class InstallLock {
  public:
    // Takes the lock on `file` without waiting: the lock, nothing when another process holds it, or the
    // system's error text when the file cannot be opened.
    static std::expected<std::optional<InstallLock>, std::string> try_take(const std::filesystem::path& file);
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
