#pragma once
// Where scripts/publish puts this platform's releases in a site folder: the channel's own folder, below
// the site for Linux ("linux/"), the site itself for Windows.

#include <filesystem>
#include <string_view>

#include "build_config.hpp"

namespace dunekit::testing {

inline std::filesystem::path channel_folder(const std::filesystem::path& site) {
    const std::string_view path = dunekit::kChannelPath;
    return path.empty() ? site : site / path.substr(1);
}

}  // namespace dunekit::testing
