// The watch over a new version on trial on Windows (os.hpp: watch_trial). The swap script has moved the
// previous executable aside to "dunekit.exe.old" and the update into its place, and started a copy of the
// previous executable to watch: this code runs in that copy, never in the executable it may put back, so
// that both the new file and the kept one can be moved while it runs.
//
// The new version runs in a job object of its own: on a failure the job ends it together with whatever it
// started (the web view's processes), so that its file is free to be replaced.

#include <windows.h>

#include <cstdio>
#include <thread>

#include "os/install_lock.hpp"
#include "os/os.hpp"
#include "os/trial_records.hpp"
#include "os/waiter_text.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "os/win/long_path.hpp"
#include "os/win/process.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

namespace {

constexpr DWORD kWatchStepMs = 20;
// An ended process releases its file a moment after it is seen to end; the move back is retried that long.
constexpr int kRestoreTries = 250;
constexpr auto kRestoreStep = std::chrono::milliseconds(20);
constexpr std::uint64_t kRecordLimit = 64 * 1024;

// Windows lets go of an ended process's file locks a moment after its end: wait, for a bounded time, until
// the install's lock is free, so that the program started next does not find it taken and end at once.
void wait_for_install_lock(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < kRestoreTries; ++attempt) {
        const auto taken = InstallLock::try_take(folder);
        if (!taken || *taken) return;  // free (and let go of again here), or no lock to be had at all
        std::this_thread::sleep_for(kRestoreStep);
    }
}

struct Started {
    win::UniqueHandle process;
    win::UniqueHandle job;  // empty when the system refused one: then only the process itself is ended
};

std::expected<Started, std::string> start_in_job(const std::filesystem::path& executable) {
    Started started;
    started.job.reset(::CreateJobObjectW(nullptr, nullptr));
    const std::wstring arguments[] = {executable.native()};
    std::wstring line = win::join_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          executable.parent_path().c_str(), &startup, &info))
        return std::unexpected(win::last_error_text());
    started.process.reset(info.hProcess);
    const win::UniqueHandle thread(info.hThread);
    if (started.job && !::AssignProcessToJobObject(started.job.get(), info.hProcess)) started.job.reset();
    ::ResumeThread(info.hThread);
    return started;
}

void end_all(const Started& started) {
    if (started.job) ::TerminateJobObject(started.job.get(), 1);
    ::TerminateProcess(started.process.get(), 1);
    ::WaitForSingleObject(started.process.get(), 10'000);
}

// The version the new process reported in the trial record, when it has.
bool read_report(const std::filesystem::path& record, LineBuffer& reported) {
    const auto bytes = read_regular_file(record, kRecordLimit);
    return bytes && find_report(bytes->data(), bytes->size(), reported);
}

std::string exit_failure(DWORD code) {
    // Codes from 0xC0000000 on are the system's status codes for a crash (access violation, stack overflow).
    char text[32];
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "crash 0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "exit %lu", static_cast<unsigned long>(code));
    return text;
}

// How a trial ended: proven (no text), failed, or cut short by a request to end before the proof (the
// user closed the window: the program then ends with code 0), which is no failure of the new version.
struct TrialEnd {
    std::string failure;  // how it failed or ended; empty when proven
    bool cut_short = false;
};

// Starts the new version and watches it.
TrialEnd supervise(const std::filesystem::path& executable, const std::filesystem::path& record,
                   const std::string& version, std::chrono::milliseconds limit) {
    wait_for_install_lock(executable.parent_path());
    auto started = start_in_job(executable);
    if (!started) return {.failure = "no-start"};
    const ULONGLONG since = ::GetTickCount64();
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(started->process.get(), kWatchStepMs);
        LineBuffer reported;
        // Read after the end is seen, so that a report made just before a quick end still counts.
        if (read_report(record, reported)) {
            if (reported.equals(version.c_str())) return {};
            end_all(*started);
            return {.failure = "version " + std::string(reported.text, reported.length)};
        }
        if (waited == WAIT_OBJECT_0) {
            DWORD code = 0;
            ::GetExitCodeProcess(started->process.get(), &code);
            end_all(*started);  // what it left running
            return {.failure = exit_failure(code), .cut_short = code == 0};
        }
        if (::GetTickCount64() - since > static_cast<ULONGLONG>(limit.count())) {
            end_all(*started);
            return {.failure = "hang"};
        }
    }
}

bool restore(const std::filesystem::path& old_file, const std::filesystem::path& executable) {
    for (int attempt = 0; attempt < kRestoreTries; ++attempt) {
        if (::MoveFileExW(old_file.c_str(), executable.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        std::this_thread::sleep_for(kRestoreStep);
    }
    return false;
}

long long utc_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool trial_is_watched(const std::filesystem::path& record) {
    const win::UniqueHandle probe(::CreateFileW(win::api_path(record).c_str(), DELETE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::expected<void, std::string> put_back_old(const std::filesystem::path& old_file,
                                              const std::filesystem::path& executable) {
    if (!::MoveFileExW(win::api_path(old_file).c_str(), win::api_path(executable).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(win::last_error_text());
    return {};
}

std::expected<void, std::string> restart_as(const std::filesystem::path& executable) {
    return win::start_detached(win::ProcessStart{.program = executable,
                                                 .arguments = {executable.native()},
                                                 .extra_environment = {},
                                                 .working_folder = executable.parent_path()});
}

std::expected<int, std::string> watch_trial(const std::filesystem::path& executable, const SwapTrial& trial,
                                            std::chrono::milliseconds limit) {
    const auto folder = executable.parent_path();
    const auto record = folder / kTrialRecordName;
    // Held open without delete sharing while this watch lives: a start that can open the record for deletion
    // knows that nothing but itself will finish the trial (trial_is_watched). Let go before the record goes.
    win::UniqueHandle watching(::CreateFileW(win::api_path(record).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    const TrialEnd end = supervise(executable, record, trial.version, limit);
    watching.reset();
    if (end.failure.empty()) {
        (void)remove_file(folder /
                          kFailedRecordName);  // a newer version proved itself: nothing held back now
        (void)remove_file(record);
        return 0;  // the swap script deletes the kept old file once this watch has ended
    }

    const bool restored = restore(folder / kOldExecutableName, executable);
    const long long seconds = utc_seconds();
    if (!end.cut_short)
        (void)append_to_file(folder / kFailedRecordName,
                             trial.version + "\t" + std::to_string(seconds) + "\t" + end.failure + "\n");
    const std::string& prefix = end.cut_short ? trial.cut_short_log_prefix : trial.rollback_log_prefix;
    (void)append_to_file(trial.log_file, "[" + std::to_string(seconds) + "] " + prefix + end.failure + "\n");
    // The record tells the swap script whether the kept old file may go: only once nothing needs it. When it
    // could not be moved back it is the only good copy; the record stays, and the next start puts it back.
    if (!restored) return 1;
    (void)remove_file(record);
    if (end.cut_short) return 0;  // the user asked for the end: nothing starts

    wait_for_install_lock(folder);
    const win::ProcessStart restart{.program = executable,
                                    .arguments = {executable.native()},
                                    .extra_environment = {},
                                    .working_folder = folder};
    if (auto begun = win::start_detached(restart); !begun) return 1;
    return 0;
}

}  // namespace dunekit::os
