#pragma once
// Staged rollout: each install draws a bucket 0..99 once and keeps it beside the executable, where every
// install can write (the assets folder may be a relative folder nobody created); a release is offered to
// the installs whose bucket lies below its rollout percentage.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/manifest.hpp"

namespace dunekit::update {

inline constexpr std::string_view kRolloutBucketName = "rollout_bucket.txt";

struct InstallBucket {
    std::optional<int> value;  // 0..99; nothing when a new bucket could not be kept
    std::string not_kept;      // why a newly drawn bucket could not be kept; empty when kept
};

// The bucket kept in `folder`; else the one an earlier version kept in `earlier_folder` (the assets
// folder), kept in `folder` from now on; else a new one drawn and kept there. A file that holds anything but
// a number 0..99 (optionally followed by a line end) is no bucket. The file is written whole or not at all
// (a new file renamed into place). A bucket that cannot be kept is not used: redrawn at every start, it
// would let a small rollout reach most installs after a few starts.
InstallBucket install_bucket(const std::filesystem::path& folder,
                             const std::filesystem::path& earlier_folder);

// Absent: every install. An integer 0..100: the buckets below it (0 halts the release, 100 needs no
// bucket). Anything else (another type, out of range) offers the release to none: a publisher's mistake
// must not widen a rollout. Without a bucket only a release at 100 is offered.
bool offered_by_rollout(const Rollout& rollout, std::optional<int> bucket);

// The rollout as the log shows it: its integer, or "malformed".
std::string rollout_for_log(const Rollout& rollout);

// The bucket as the log shows it: its number, or "none".
std::string bucket_for_log(std::optional<int> bucket);

}  // namespace dunekit::update
