#pragma once
// Freshness of signed manifests: the newest publishing time this install has accepted is kept beside the
// executable in "dunekit_manifest_time.txt" ("<UTC seconds>\n"), and an older manifest is refused, so that
// a replayed old manifest can neither undo a halted release nor offer a superseded one.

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

// The newest publishing time kept in `folder`; nothing when the record is missing, unreadable or holds
// anything but a number.
std::optional<std::int64_t> newest_accepted_time(const std::filesystem::path& folder);

// Whether a manifest published at `published` may be read: not older than `newest` (the same time is the
// same manifest fetched again) and not beyond the allowance ahead of `now`. The error says why not.
std::expected<void, std::string> judge_publishing_time(std::int64_t published,
                                                       std::optional<std::int64_t> newest,
                                                       std::chrono::sys_seconds now);

// Keeps `published` as the newest accepted time in `folder`, written whole to a new file that is then
// renamed over the record; leaves a record that holds the same or a newer time alone.
std::expected<void, std::string> keep_accepted_time(const std::filesystem::path& folder,
                                                    std::int64_t published);

}  // namespace dunekit::update
