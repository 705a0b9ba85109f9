#pragma once
// The one record of host data shared by the commands, registered by the update check. Each changeable
// member has a lock of its own, held only for a copy or an assignment; no code holds two of them.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "update/download.hpp"
#include "update/manifest.hpp"

namespace dunekit::app {

class UpdaterState {
  public:
    UpdaterState(std::filesystem::path assets_dir, std::optional<update::UpdateManifest> pending,
                 update::SchemeMemory schemes = {})
        : assets_dir_(std::move(assets_dir)), schemes_(std::move(schemes)), pending_(std::move(pending)) {}

    const std::filesystem::path& assets_dir() const { return assets_dir_; }

    // The scheme that answered at each server in the update check, which the download asks first.
    const update::SchemeMemory& schemes() const { return schemes_; }

    std::optional<update::UpdateManifest> pending() const {
        std::lock_guard lock(pending_mutex_);
        return pending_;
    }

    // The update file's path as the page reported it.
    std::optional<std::string> downloaded() const {
        std::lock_guard lock(downloaded_mutex_);
        return downloaded_;
    }

    void set_downloaded(std::string path) {
        std::lock_guard lock(downloaded_mutex_);
        downloaded_ = std::move(path);
    }

    // The update file that this run downloaded and whose signature it checked.
    std::optional<update::VerifiedUpdate> verified() const {
        std::lock_guard lock(verified_mutex_);
        return verified_;
    }

    void set_verified(update::VerifiedUpdate update) {
        std::lock_guard lock(verified_mutex_);
        verified_ = std::move(update);
    }

    // Marks this run as a new version on trial, whose records live in `folder`.
    void put_on_trial(std::filesystem::path folder) {
        trial_folder_ = std::move(folder);
        trial_report_due_ = true;
    }

    // The trial's folder the first time it is asked for after the page's first answer; nothing after
    // that, or when this run is not on trial.
    std::optional<std::filesystem::path> take_trial_report() {
        if (!trial_report_due_.exchange(false)) return std::nullopt;
        return trial_folder_;
    }

    // Claims the one download that may run at a time: two would write the same update file.
    bool begin_download() { return !downloading_.exchange(true); }
    void end_download() { downloading_ = false; }

    // Claims the one swap of this run; false when a swap is already under way or done.
    bool begin_swap() { return !swapping_.exchange(true); }
    // Gives the claim back after a swap that failed, so that the user may try again.
    void abandon_swap() { swapping_ = false; }

  private:
    const std::filesystem::path assets_dir_;
    const update::SchemeMemory schemes_;
    mutable std::mutex pending_mutex_;
    std::optional<update::UpdateManifest> pending_;
    mutable std::mutex downloaded_mutex_;
    std::optional<std::string> downloaded_;
    mutable std::mutex verified_mutex_;
    std::optional<update::VerifiedUpdate> verified_;
    std::filesystem::path trial_folder_;  // set before the record is shared, read-only afterwards
    std::atomic<bool> trial_report_due_ = false;
    std::atomic<bool> downloading_ = false;
    std::atomic<bool> swapping_ = false;
};

}  // namespace dunekit::app
