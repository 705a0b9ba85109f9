#include "os/os.hpp"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "os/win/handle.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

std::expected<std::filesystem::path, std::string> executable_path() {
    // The path may be longer than MAX_PATH; the system truncates silently, so grow until it fits.
    constexpr DWORD kLongestPath = 32'768;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(win::last_error_text());
        if (length < buffer.size()) {
            buffer.resize(length);
            // A long path may come with the "\\?\" prefix; the rest of the program wants a plain path.
            if (buffer.starts_with(LR"(\\?\UNC\)")) return std::filesystem::path(LR"(\\)" + buffer.substr(8));
            if (buffer.starts_with(LR"(\\?\)")) return std::filesystem::path(buffer.substr(4));
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= kLongestPath) return std::unexpected(win::error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Shown by debuggers and process tools. Looked up at run time: the headers of the build may not declare
// it; a failure only loses the name.
void name_this_thread(const std::wstring& name) {
    using SetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetThreadDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) (void)set_description(::GetCurrentThread(), name.c_str());
}

}  // namespace

std::expected<void, std::string> spawn_detached_thread(const std::string& name, std::function<void()> body) {
    struct Start {
        std::wstring name;
        std::function<void()> body;
    };
    auto start = std::make_unique<Start>(Start{win::widen(name), std::move(body)});

    // _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state.
    const auto raw = ::_beginthreadex(
        nullptr, 0,
        [](void* argument) -> unsigned {
            std::unique_ptr<Start> owned(static_cast<Start*>(argument));
            name_this_thread(owned->name);
            owned->body();
            return 0;
        },
        start.get(), 0, nullptr);
    if (raw == 0) return std::unexpected(std::string(std::strerror(errno)));
    start.release();                                          // the thread owns it now
    win::UniqueHandle thread(reinterpret_cast<HANDLE>(raw));  // detached: the handle is not needed
    return {};
}

// A program of the GUI subsystem has no standard streams to speak of, and handles are not numbered.
void open_standard_streams() {}

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace dunekit::os
