#pragma once
// Starting another program on Windows, without waiting for it.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dunekit::os::win {

using EnvironmentEntry = std::pair<std::wstring, std::wstring>;  // name, value

struct ProcessStart {
    std::filesystem::path program;        // the file to run, by its full path (never searched for)
    std::vector<std::wstring> arguments;  // the first is the name the program sees as its own
    std::vector<EnvironmentEntry> extra_environment;  // added to this process's, replacing same names
    std::filesystem::path working_folder;             // empty: this process's
};

// The environment block for a new process: `inherited` (entries "NAME=value" as the system lists
// them) with every entry named in `extra` replaced, names compared without regard to letter case, and
// sorted by name as Windows expects; each entry ends with a NUL, and one more NUL ends the block.
std::wstring environment_block(std::span<const std::wstring> inherited,
                               std::span<const EnvironmentEntry> extra);

// This process's environment entries, "NAME=value" each.
std::vector<std::wstring> current_environment();

// Starts the program and lets it run on its own: nothing is inherited but the environment block, its
// handles are released at once. Fails with the system's error text.
std::expected<void, std::string> start_detached(const ProcessStart& start);

// The system folder (where the command interpreter lives).
std::expected<std::filesystem::path, std::string> system_folder();

}  // namespace dunekit::os::win
