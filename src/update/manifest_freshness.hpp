#pragma once
// Freshness of signed manifests: the newest publishing time this install has accepted is kept beside the
// executable in "dunekit_manifest_time.txt", with the SHA-256 of the very manifest accepted at that time
// ("<UTC seconds> <64 lowercase hex digits>\n"; earlier versions wrote the time alone). An older manifest is
// refused, and so is another manifest of the same second, so that a replayed manifest can neither undo a
// halted release nor offer a superseded one, even when both were signed within one second.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunekit::update {

inline constexpr std::string_view kManifestTimeRecordName = "dunekit_manifest_time.txt";

// How far ahead of the local clock a publishing time may lie. A time further ahead is refused: accepted,
// it would lock out every later manifest until the clock had caught up with it.
inline constexpr std::chrono::seconds kPublishingClockAllowance{24 * 60 * 60};

// The newest manifest accepted here: its publishing time, and the SHA-256 of its bytes as served (lowercase
// hex) unless the record came from a version that kept the time alone.
struct AcceptedManifest {
    std::int64_t published = 0;
    std::optional<std::string> sha256;

    bool operator==(const AcceptedManifest&) const = default;
};

// The newest accepted manifest kept in `folder`; nothing when the record is missing, unreadable or holds
// anything but a time, optionally followed by one space and a hash.
std::optional<AcceptedManifest> newest_accepted_manifest(const std::filesystem::path& folder);

// Whether the manifest published at `published` whose bytes hash to `sha256` may be read: not older than
// `newest`, the same time only for the same manifest (a record without a hash cannot tell, and lets it
// pass), and not beyond the allowance ahead of `now`. The error says why not.
std::expected<void, std::string> judge_publishing_time(std::int64_t published, std::string_view sha256,
                                                       const std::optional<AcceptedManifest>& newest,
                                                       std::chrono::sys_seconds now);

// Keeps the manifest as the newest accepted one in `folder`, written whole to a new file that is then
// renamed over the record; leaves a record of a newer time, or of the same time with a hash, alone (a
// record of the same time alone gains the hash).
std::expected<void, std::string> keep_accepted_manifest(const std::filesystem::path& folder,
                                                        const AcceptedManifest& accepted);

}  // namespace dunekit::update
