#pragma once

#include <filesystem>
#include <optional>

namespace dunekit::update {

// The folder that holds "updater.json" and "latest.json". `resource_dir` is the application's resource
// folder as the shell reports it; the executable's folder is asked of the operating system now.
// Falls back to the relative path "resources" when no candidate holds an "updater.json".
std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir);

// True when the file system can report metadata for the path (a file or a folder); nothing is opened.
bool is_present(const std::filesystem::path& path);

}  // namespace dunekit::update
