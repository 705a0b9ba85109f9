#include "os/install_lock.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "os/win/handle.hpp"
#include "os/win/long_path.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {
namespace {

// The install folder as one text, whatever the case or the form of its path: a start through its short
// (8.3) name (a shortcut may hold one) takes the same lock.
std::wstring folder_key(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::wstring path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored).native();
    if (path.empty()) path = folder.native();
    if (const std::wstring asked = win::api_path(path);
        const DWORD size = ::GetLongPathNameW(asked.c_str(), nullptr, 0)) {
        std::wstring long_form(size, L'\0');
        const DWORD length = ::GetLongPathNameW(asked.c_str(), long_form.data(), size);
        if (length > 0 && length < size) {
            long_form.resize(length);
            path = long_form.starts_with(LR"(\\?\UNC\)") ? LR"(\\)" + long_form.substr(8)
                   : long_form.starts_with(LR"(\\?\)")   ? long_form.substr(4)
                                                         : long_form;
        }
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// The mutex's name in the session's namespace: one per install folder. A name may not hold a backslash
// and is limited in length, so the folder goes in as a hash.
std::wstring mutex_name(const std::filesystem::path& folder) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (const wchar_t unit : folder_key(folder)) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\DuneKIT-install-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// The folder of the program that process `id` runs, as folder_key gives it; empty when it cannot be read.
std::wstring program_folder_key(DWORD id) {
    const win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return {};
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return {};
    image.resize(size);
    return folder_key(std::filesystem::path(image).parent_path());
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

bool InstallLock::ask_holder_to_show(const std::filesystem::path& folder) {
    // The holder is a program of this folder with a window of its own on the screen: its main window, or
    // the message box of a start that cannot show the page. A second start was just started by the user,
    // so it may hand the foreground on.
    struct Search {
        std::wstring key;
        DWORD self;
        HWND found = nullptr;
    } search{folder_key(folder), ::GetCurrentProcessId()};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s.self || ::GetWindow(window, GW_OWNER) ||
                (!::IsWindowVisible(window) && !::IsIconic(window)))
                return TRUE;
            if (program_folder_key(owner) != s.key) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    DWORD holder = 0;
    ::GetWindowThreadProcessId(search.found, &holder);
    ::AllowSetForegroundWindow(holder);
    if (::IsIconic(search.found)) ::ShowWindowAsync(search.found, SW_RESTORE);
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
