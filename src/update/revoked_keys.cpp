/*
 * Keeps revoked key ids in a text file and joins them with the build's key set for signature
 * checks. keep_revoked_keys and trusted_keys both read the record through revoked_keys, so its
 * parsing stands in one place. Nothing is cached: each call reads the file again.
 */
#include "update/revoked_keys.hpp"

#include <algorithm>

#include "os/os.hpp"

namespace dunekit::update {

namespace {

// Far more ids than a publisher will ever revoke; a larger record is not one of ours.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

}  // namespace

std::vector<minisign::KeyId> revoked_keys(const std::filesystem::path& folder) {
    std::vector<minisign::KeyId> ids;
    const auto record = os::read_regular_file(folder / kRevokedKeysRecordName, kRecordLimit);
    if (!record) return ids;
    std::string_view text = *record;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (const auto id = minisign::parse_key_id(text.substr(0, end));
            id && std::ranges::find(ids, *id) == ids.end())
            ids.push_back(*id);
        // A last line without '\n' ends the loop here. Going on would wrap npos + 1 to 0, remove
        // nothing and read the same line forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return ids;
}

std::expected<void, std::string> keep_revoked_keys(const std::filesystem::path& folder,
                                                   std::span<const minisign::KeyId> ids) {
    auto kept = revoked_keys(folder);
    const std::size_t before = kept.size();
    for (const auto& id : ids) {
        if (std::ranges::find(kept, id) == kept.end()) kept.push_back(id);
    }
    // Ids are only appended to `kept`, so an equal size means that none was new and the file needs
    // no write.
    if (kept.size() == before) return {};
    std::string text;
    for (const auto& id : kept) text += minisign::key_id_text(id) + "\n";
    return os::replace_file(folder / kRevokedKeysRecordName, text);
}

minisign::TrustedKeys trusted_keys(std::string_view key_set, const std::filesystem::path& folder) {
    auto keys = minisign::parse_key_set(key_set);
    return minisign::TrustedKeys{.keys = keys ? std::move(*keys) : std::vector<minisign::PublicKey>{},
                                 .revoked = revoked_keys(folder)};
}

}  // namespace dunekit::update
