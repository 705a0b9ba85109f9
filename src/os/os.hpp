#pragma once
// Operating-system services that the host and the updater need. One implementation per platform
// (posix/, win/); everything else in the program is platform-neutral.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace dunekit::os {

// The running executable's own file, as the operating system reports it now.
std::expected<std::filesystem::path, std::string> executable_path();

// Starts a detached thread with the given name (shown by debuggers and process tools).
// Fails with the system's error text when the thread cannot be created.
std::expected<void, std::string> spawn_detached_thread(const std::string& name, std::function<void()> body);

// Writes one line to the standard error stream and ends the process at once, without unwinding.
[[noreturn]] void fatal(const std::string& message);

}  // namespace dunekit::os
