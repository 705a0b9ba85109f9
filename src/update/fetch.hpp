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
    std::string public_key;  // the base64 line of the key that signs releases and manifests
    std::string channel;     // the platform channel the signature's comment must name
    // Where the newest accepted publishing time is kept; nothing: no record, every time is new.
    std::optional<std::filesystem::path> record_folder;
    std::chrono::sys_seconds now;  // the local clock, for publishing times ahead of it
};

// The built-in key and channel, the executable's folder and the system clock.
ManifestTrust default_manifest_trust();

// GETs the manifest from `url` and its signature from signature_address(`url`) (".minisig" on the path),
// on the address and then on the same address over the other scheme ("https://" and "http://", lowercase,
// byte for byte; an https address that carries credentials stays on https), and returns the first answer
// that is signed for this product and channel with the trusted key, is neither older than the newest
// manifest accepted before nor another manifest of its publishing time, and reads as a manifest,
// normalised; its publishing time and hash are then kept. Every request, failure, refusal and answer goes
// to the update log. Blocks until done; the worst case waits for the connect or stall limit once per
// request.
std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust);

// The same with the default trust.
std::optional<UpdateManifest> fetch_manifest(const std::string& url);

}  // namespace dunekit::update
