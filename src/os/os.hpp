#pragma once
// Operating-system services that the host and the updater need. One implementation per platform
// (posix/, win/); everything else in the program is platform-neutral.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dunekit::os {

// The running executable's own file, as the operating system reports it now.
std::expected<std::filesystem::path, std::string> executable_path();

// The whole content of a file. Fails with the system's error text (a folder cannot be read).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`. Anything else fails at once, without waiting
// and without reading on: a folder, a FIFO or device (opened without blocking), a file that is larger.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

// Appends the bytes to a file, creating it when missing and never truncating it. The file is open only
// for this call, shared with other processes for reading, writing and deletion. An interrupted write is
// retried; a write that accepts no bytes ends the attempt with a failure. A symbolic link in the file's
// place is not followed: the call fails. (The same for write_file.)
std::expected<void, std::string> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes as the whole content of a file, creating it or truncating it first.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes as the whole content of a file, whole or not at all: a new file beside it (the name with
// ".tmp" appended) is written and flushed, then renamed over it. A reader sees the old content or the new.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Deletes a file (not a folder).
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// A file open for writing, created anew: it fails when anything (a file, a symbolic link) has the name
// already. Closed at the latest when the object goes. Writes go straight to the file, without a buffer of
// the program's own.
class OutputFile {
  public:
    static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all the bytes: an interrupted write is retried; a write that accepts no bytes fails with
    // "failed to write whole buffer".
    std::expected<void, std::string> write_all(std::span<const char> bytes);
    void close();

  private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// What the swap needs to put the new version on trial: the version it was offered as (loggable form:
// one line, no tab), and the update log with the start of the one line that reports a rollback (the
// failure is appended to it).
struct SwapTrial {
    std::string version;
    std::filesystem::path log_file;
    std::string rollback_log_prefix;
    // The start of the line that reports a trial ended before its proof because the program was asked to
    // end (its window closed, its session ended): the old executable goes back, but no failure is recorded.
    std::string cut_short_log_prefix;
};

// Puts the update file in the executable's place and arranges that, once this process has ended, the
// executable is started again from the same path, on trial (os/trial_records.hpp): the previous executable is
// kept beside it until the new one has proven itself, and put back and started once when it crashes,
// ends, hangs or reports another version. The path never stays without a runnable executable: on POSIX
// systems one rename swaps the files at once, flushed to disk before and after; on Windows, where a
// running executable's file cannot be replaced, a swap script does it after this process has ended,
// renaming the old file aside first and moving it back when the update cannot take its place. Fails with
// the system's error text and leaves everything as it was when the swap cannot be set in motion; on
// success the caller must end the process.
std::expected<void, std::string> swap_in_and_restart(const std::filesystem::path& update_file,
                                                     const std::filesystem::path& executable,
                                                     const SwapTrial& trial);

// Windows: the watch over a new version on trial. The swap script starts a copy of the previous executable
// under the name kTrialWatchName (os/trial_records.hpp), beside the new `executable`; that process comes
// here. It starts the new version and waits until it proves itself (then the records go and it ends with 0),
// or it fails within `limit`: then the previous executable ("dunekit.exe.old") is put back by one move, the
// failure recorded and logged, and the restored program started once. Returns the watch's exit code. POSIX
// systems fail at once: there the waiter forked by the swap watches.
std::expected<int, std::string> watch_trial(const std::filesystem::path& executable, const SwapTrial& trial,
                                            std::chrono::milliseconds limit);

// Whether a waiter (POSIX) or trial watch (Windows) still watches the trial whose record is `record`: it
// holds a lock on the record for as long as it watches. False when there is no record.
bool trial_is_watched(const std::filesystem::path& record);

// Puts the kept previous executable `old_file` back in `executable`'s place by one move, flushed.
std::expected<void, std::string> put_back_old(const std::filesystem::path& old_file,
                                              const std::filesystem::path& executable);

// Runs `executable` anew, without arguments, in place of this process: on POSIX systems the process
// becomes it (exec; returns only on failure); on Windows it is started and the caller must end.
std::expected<void, std::string> restart_as(const std::filesystem::path& executable);

// Starts a detached thread with the given name (shown by debuggers and process tools).
// Fails with the system's error text when the thread cannot be created.
std::expected<void, std::string> spawn_detached_thread(const std::string& name, std::function<void()> body);

// POSIX: opens each of the standard streams (descriptors 0, 1, 2) that the process was started without on
// the null device, so that no file or lock the program opens later takes such a number and is then
// written to, or handed to the programs it starts, as if it were that stream. Windows: nothing to do.
void open_standard_streams();

// Writes one line to the standard error stream and ends the process at once, without unwinding.
[[noreturn]] void fatal(const std::string& message);

}  // namespace dunekit::os
