#pragma once
// Revoked release keys: a signed manifest may name key ids that no longer count ("revoked_keys"). Once this
// install has accepted such a manifest it keeps the ids beside the executable in "dunekit_revoked_keys.txt"
// (one id per line, as key_id_text writes it) and refuses anything signed with them from then on, even
// when a later manifest leaves them out: the record only ever grows.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/signature/key_set.hpp"

namespace dunekit::update {

inline constexpr std::string_view kRevokedKeysRecordName = "dunekit_revoked_keys.txt";

// The ids kept in `folder`; a line that is no id is skipped, a missing or unreadable record holds none.
std::vector<minisign::KeyId> revoked_keys(const std::filesystem::path& folder);

// Adds `ids` to the record in `folder`, written whole to a new file renamed over the old one; leaves a
// record that already holds them all alone.
std::expected<void, std::string> keep_revoked_keys(const std::filesystem::path& folder,
                                                   std::span<const minisign::KeyId> ids);

// The build's key set (its base64 lines, as the build settings give them) with the ids revoked in
// `folder`. A set that does not read is empty, so that nothing verifies.
minisign::TrustedKeys trusted_keys(std::string_view key_set, const std::filesystem::path& folder);

}  // namespace dunekit::update
