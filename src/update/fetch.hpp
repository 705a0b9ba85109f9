#pragma once
// Asking the update server for the manifest of the latest release.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "update/manifest.hpp"

namespace dunekit::update {

// What a fetched manifest must prove before it is read.
struct ManifestTrust {
    // The base64 lines of the keys that may sign releases and manifests, parted by commas (the built-in set).
    std::string public_key;
    std::string channel;  // the platform channel the signature's comment must name
    // Where the newest accepted publishing time and the revoked key ids are kept; nothing: no records,
    // every time is new and no key is revoked.
    std::optional<std::filesystem::path> record_folder;
    std::chrono::sys_seconds now;  // the local clock, for publishing times ahead of it
};

// The built-in key and channel, the executable's folder and the system clock.
ManifestTrust default_manifest_trust();

// GETs the manifest from `url` and its signature from `url` + ".minisig", on the address and then on the
// same address over the other scheme ("https://" and "http://", lowercase, byte for byte; an https address
// that carries credentials stays on https), and returns the first answer that is signed for this product
// and channel with a key of the trusted set that is not revoked, is not older than the newest manifest
// accepted before, and reads as a manifest that does not revoke its own key, normalised; its publishing time
// and the key ids it revokes are then kept. Every request, failure, refusal and answer goes
// to the update log. Blocks until done; the worst case waits for the connect or stall limit once per
// request.
std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust);

// The same with the default trust.
std::optional<UpdateManifest> fetch_manifest(const std::string& url);

}  // namespace dunekit::update
