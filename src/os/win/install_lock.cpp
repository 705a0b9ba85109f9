#include "os/install_lock.hpp"

#include <windows.h>

#include <utility>

#include "os/win/long_path.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

std::expected<std::optional<InstallLock>, std::string> InstallLock::try_take(
    const std::filesystem::path& folder) {
    // No sharing at all: a second open fails with a sharing violation while this handle lives. Not
    // inherited by the processes this one starts.
    const HANDLE handle =
        ::CreateFileW(win::api_path(folder / kInstallLockName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::optional<InstallLock>();
        return std::unexpected(win::last_error_text());
    }
    return std::optional<InstallLock>(InstallLock(reinterpret_cast<std::intptr_t>(handle)));
}

InstallLock::InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

InstallLock::~InstallLock() {
    if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace dunekit::os
