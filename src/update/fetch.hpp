#pragma once
// Asking the update server for the manifest of the latest release.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/manifest.hpp"

namespace dunekit::update {

class SchemeMemory;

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

// How long the fetch may hold the start.
struct ManifestFetchSettings {
    // One budget for every request of the fetch (manifest and signature on every address, retries and
    // waits for a busy server included): what one request was allowed before manifests were signed.
    std::chrono::milliseconds time_budget{std::chrono::seconds(20)};
    // Pauses the thread for a busy server.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
    };
    // The longest wait for one request's connection, its TLS handshake included.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(8)};
    // Keeps the scheme that brought the manifest accepted, at its server, for the download; none: not kept.
    SchemeMemory* schemes = nullptr;
};

// The same for each address of `urls` in turn (the configured manifest address and its mirrors), all
// within the one time budget: the first manifest that proves itself wins, so a mirror's answer passes the
// same signature, channel and freshness checks as the first address's and can never set back the
// publishing time accepted. One accepted from any address but the first says so in the log ("mirror N
// served ...").
std::optional<UpdateManifest> fetch_manifest(const std::vector<std::string>& urls, const ManifestTrust& trust,
                                             const ManifestFetchSettings& settings);

// GETs the manifest from `url` and its signature from signature_address(`url`) (".minisig" on the path),
// on the address and then on the same address over the other scheme ("https://" and "http://", lowercase,
// byte for byte; an https address that carries credentials stays on https), and returns the first answer
// that is signed for this product and channel with a key of the trusted set that is not revoked, is
// neither older than the newest manifest accepted before nor another manifest of its publishing time, and
// reads as a manifest that does not revoke its own key, normalised; its publishing time and hash and the
// key ids it revokes are then kept. Every request, failure, refusal and answer goes
// to the update log. A break in a head or a body is asked again twice; a busy server (503, 429) after the
// wait its Retry-After names, when that fits the time left. Blocks until done, and never longer than the
// settings' time budget: when it runs out, the log says so and the fetch ends.
std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust,
                                             const ManifestFetchSettings& settings);

// The same with the default settings.
std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust);

// The same with the default trust.
std::optional<UpdateManifest> fetch_manifest(const std::string& url);

}  // namespace dunekit::update
