#include "update/check.hpp"

#include "update/assets_dir.hpp"

namespace dunekit::update {

CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir) {
    return CheckOutcome{.assets_dir = find_assets_dir(resource_dir), .pending = std::nullopt};
}

}  // namespace dunekit::update
