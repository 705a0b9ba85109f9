#pragma once
// What the tests that run the stand-in launcher through the real swap share: where the stand-in lies, its
// reports, a run to its end, and waiting for the folder to settle.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"

namespace dunekit::testing {

// The stand-in launcher, built beside the test programs.
inline std::filesystem::path stand_in() {
    return os::executable_path()->parent_path() / L"dunekit_stand_in.exe";
}

inline std::string read(const std::filesystem::path& file) {
    return os::read_file(file).value_or("<missing>");
}

// Runs the program with the arguments and waits for its end; its exit code, or -1.
inline int run(const std::filesystem::path& program, std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), program.native());
    std::wstring line = os::win::join_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started))
        return -1;
    const os::win::UniqueHandle process(started.hProcess);
    const os::win::UniqueHandle thread(started.hThread);
    // A bound for Wine on a busy machine, not a timing: 60 s ran out once on two loaded cores.
    if (::WaitForSingleObject(process.get(), 180'000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// Waits until the predicate holds; false when it never did within the bound (a bound for waiting, not a
// timing: the swap's steps take their time under Wine).
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::seconds at_most) {
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::set<std::wstring> names_in(const std::filesystem::path& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().native());
    return names;
}

}  // namespace dunekit::testing
