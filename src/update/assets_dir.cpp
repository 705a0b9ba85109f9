#include "update/assets_dir.hpp"

#include "os/os.hpp"

namespace dunekit::update {

bool is_present(const std::filesystem::path& path) {
    // Metadata of what the path names: a link counts by its target, so a dangling one is absent.
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir) {
    constexpr auto kConfigName = "updater.json";
    if (resource_dir) {
        if (is_present(*resource_dir / kConfigName)) return *resource_dir;
        if (is_present(*resource_dir / "resources" / kConfigName)) return *resource_dir / "resources";
    }
    if (const auto exe = os::executable_path(); exe && exe->has_parent_path()) {
        const auto exe_dir = exe->parent_path();
        if (is_present(exe_dir / "resources" / kConfigName)) return exe_dir / "resources";
        if (is_present(exe_dir / kConfigName)) return exe_dir;
    }
    return "resources";
}

}  // namespace dunekit::update
