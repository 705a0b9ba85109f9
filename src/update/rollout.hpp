#pragma once
// Staged rollout: each install draws a bucket 0..99 once and keeps it in the assets folder; a release is
// offered to the installs whose bucket lies below its rollout percentage.

#include <filesystem>
#include <string>
#include <string_view>

#include "update/manifest.hpp"

namespace dunekit::update {

inline constexpr std::string_view kRolloutBucketName = "rollout_bucket.txt";

struct InstallBucket {
    int value = 0;         // 0..99
    std::string not_kept;  // why a newly drawn bucket could not be kept for later starts; empty when kept
};

// The bucket kept in the assets folder, or a new one drawn and kept there when the file is missing or
// holds anything but a number 0..99 (optionally followed by a line end).
InstallBucket install_bucket(const std::filesystem::path& assets_dir);

// Absent: every install. An integer 0..100: the buckets below it (0 halts the release). Anything else
// (another type, out of range) offers the release to none: a publisher's mistake must not widen a rollout.
bool offered_by_rollout(const Rollout& rollout, int bucket);

// The rollout as the log shows it: its integer, or "malformed".
std::string rollout_for_log(const Rollout& rollout);

}  // namespace dunekit::update
