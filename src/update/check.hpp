#pragma once
// The update check at start: decides whether a newer release is pending.

#include <filesystem>
#include <optional>

#include "update/fetch.hpp"
#include "update/manifest.hpp"
#include "update/transfer.hpp"

namespace dunekit::update {

struct CheckOutcome {
    std::filesystem::path assets_dir;
    std::optional<UpdateManifest> pending;  // the normalised manifest of a newer release
    SchemeMemory schemes{};                 // the scheme that brought the manifest, for the download
};

// Runs the whole check (configuration, local manifest or server, comparison, log) synchronously; a
// fetched manifest must prove itself to `trust`. `records_dir` holds the install's records (the executable's
// folder): the failed versions and the rollout bucket; nothing when the system does not name it. The
// manifest is asked at each configured address in turn (update/config.hpp), as `fetch` allows. Never fails:
// every problem falls back to "no update".
CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir,
                              const std::optional<std::filesystem::path>& records_dir,
                              const ManifestTrust& trust, ManifestFetchSettings fetch = {});

// The same with the default trust.
CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir,
                              const std::optional<std::filesystem::path>& records_dir);

// The check of a new version on trial: it proves itself once its page has answered, and that must not wait
// for the network, so this run asks no server (the version was the newest offered a moment ago); the
// next start checks as always. Logs the check's first line and "on trial, update check at the next start".
CheckOutcome skip_check_on_trial(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace dunekit::update
