#include "os/install_lock.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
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

bool InstallLock::ask_holder_to_show(const std::filesystem::path&) {
    // The holder is the process that runs this very executable and owns a main window of the shell (its
    // class name, shell/win/win32_window.cpp): restored and brought to the front. A process the user just
    // started may hand the foreground on.
    struct Search {
        std::wstring own_program;
        HWND found = nullptr;
    } search;
    wchar_t own[32768];
    const DWORD own_length = ::GetModuleFileNameW(nullptr, own, 32768);
    if (own_length == 0 || own_length >= 32768) return false;
    search.own_program.assign(own, own_length);
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& state = *reinterpret_cast<Search*>(context);
            wchar_t class_name[64];
            if (::GetClassNameW(window, class_name, 64) == 0 ||
                std::wstring_view(class_name) != L"DuneKitMainWindow")
                return TRUE;
            DWORD process_id = 0;
            ::GetWindowThreadProcessId(window, &process_id);
            if (process_id == ::GetCurrentProcessId()) return TRUE;
            const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
            if (!process) return TRUE;
            wchar_t program[32768];
            DWORD length = 32768;
            const bool named = ::QueryFullProcessImageNameW(process, 0, program, &length) != 0;
            ::CloseHandle(process);
            if (!named ||
                ::CompareStringOrdinal(program, static_cast<int>(length), state.own_program.c_str(),
                                       static_cast<int>(state.own_program.size()), TRUE) != CSTR_EQUAL)
                return TRUE;
            state.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    DWORD holder = 0;
    ::GetWindowThreadProcessId(search.found, &holder);
    ::AllowSetForegroundWindow(holder);
    if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
    ::SetForegroundWindow(search.found);
    return true;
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
