#pragma once
// Asking the update server for the manifest of the latest release.

#include <optional>
#include <string>

#include "update/manifest.hpp"

namespace dunekit::update {

// GETs the manifest from `url` (an "http://" address also over "https://") and returns the
// first usable answer, normalised. Every request, failure and answer goes to the update log. Blocks until
// done; the worst case waits for the connect or stall limit once per candidate.
std::optional<UpdateManifest> fetch_manifest(const std::string& url);

}  // namespace dunekit::update
