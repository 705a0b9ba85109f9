#pragma once
// The update check at start: decides whether a newer release is pending.

#include <filesystem>
#include <optional>

#include "update/fetch.hpp"
#include "update/manifest.hpp"

namespace dunekit::update {

struct CheckOutcome {
    std::filesystem::path assets_dir;
    std::optional<UpdateManifest> pending;  // the normalised manifest of a newer release
};

// Runs the whole check (configuration, local manifest or server, comparison, log) synchronously; a
// fetched manifest must prove itself to `trust`. Never fails: every problem falls back to "no update".
CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir,
                              const ManifestTrust& trust);

// The same with the default trust.
CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace dunekit::update
