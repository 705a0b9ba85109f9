#pragma once
// The one record of host data shared by the commands, registered by the update check.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "update/manifest.hpp"

namespace dunekit::app {

class UpdaterState {
  public:
    UpdaterState(std::filesystem::path assets_dir, std::optional<update::UpdateManifest> pending)
        : assets_dir_(std::move(assets_dir)), pending_(std::move(pending)) {}

    const std::filesystem::path& assets_dir() const { return assets_dir_; }

    std::optional<update::UpdateManifest> pending() const {
        std::lock_guard lock(pending_mutex_);
        return pending_;
    }

    std::optional<std::string> downloaded() const {
        std::lock_guard lock(downloaded_mutex_);
        return downloaded_;
    }

    void set_downloaded(std::string path) {
        std::lock_guard lock(downloaded_mutex_);
        downloaded_ = std::move(path);
    }

  private:
    const std::filesystem::path assets_dir_;
    mutable std::mutex pending_mutex_;
    std::optional<update::UpdateManifest> pending_;
    mutable std::mutex downloaded_mutex_;
    std::optional<std::string> downloaded_;
};

}  // namespace dunekit::app
