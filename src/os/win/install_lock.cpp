#include "os/install_lock.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "os/win/wide_text.hpp"

namespace dunekit::os {
namespace {

// The mutex's name in the session's namespace: one per install folder, whatever the case or the form of
// its path. A name may not hold a backslash and is limited in length, so the path goes in as a hash.
std::wstring mutex_name(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::wstring path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored).native();
    if (path.empty()) path = folder.native();
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (const wchar_t unit : path) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\DuneKIT-install-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

std::expected<std::optional<InstallLock>, std::string> InstallLock::try_take(
    const std::filesystem::path& folder) {
    // A named mutex vanishes with its last handle, so nothing stays behind in the folder, and the system
    // hands an ended holder's ownership on (abandoned) however it ended. Not inherited by the processes
    // this one starts.
    const HANDLE handle = ::CreateMutexW(nullptr, FALSE, mutex_name(folder).c_str());
    if (!handle) return std::unexpected(win::last_error_text());
    switch (::WaitForSingleObject(handle, 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder ended without letting go: a crash or a kill
            return std::optional<InstallLock>(InstallLock(reinterpret_cast<std::intptr_t>(handle)));
        case WAIT_TIMEOUT:
            ::CloseHandle(handle);
            return std::optional<InstallLock>();
        default: {
            std::string error = win::last_error_text();
            ::CloseHandle(handle);
            return std::unexpected(std::move(error));
        }
    }
}

InstallLock::InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

namespace {
void let_go(std::intptr_t handle) {
    if (handle == 0) return;
    ::ReleaseMutex(reinterpret_cast<HANDLE>(handle));
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}
}  // namespace

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        let_go(handle_);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

InstallLock::~InstallLock() {
    let_go(handle_);
}

}  // namespace dunekit::os
