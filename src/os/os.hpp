#pragma once
// Operating-system services that the host and the updater need. One implementation per platform
// (posix/, win/); everything else in the program is platform-neutral.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dunekit::os {

// The running executable's own file, as the operating system reports it now.
std::expected<std::filesystem::path, std::string> executable_path();

// The whole content of a file. Fails with the system's error text (a folder cannot be read).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Appends the bytes to a file, creating it when missing and never truncating it. The file is open only
// for this call, shared with other processes for reading, writing and deletion. An interrupted write is
// retried; a write that accepts no bytes ends the attempt with a failure.
std::expected<void, std::string> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Starts a detached thread with the given name (shown by debuggers and process tools).
// Fails with the system's error text when the thread cannot be created.
std::expected<void, std::string> spawn_detached_thread(const std::string& name, std::function<void()> body);

// Writes one line to the standard error stream and ends the process at once, without unwinding.
[[noreturn]] void fatal(const std::string& message);

}  // namespace dunekit::os
