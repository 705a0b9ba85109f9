/*
 * Remembers the newest accepted manifest in a one-line record and judges later ones against it.
 * The judging function touches no file: it is given the record that newest_accepted_manifest read,
 * and the clock. Keeping reads the record again before writing, so a kept time never moves
 * backwards through it.
 */
#include "update/manifest_freshness.hpp"

#include <fmt/format.h>

#include <charconv>

#include "os/os.hpp"

namespace dunekit::update {

namespace {

// The longest record written here takes 20 + 1 + 64 + 1 = 86 bytes: time, space, hash and newline.
constexpr std::uint64_t kRecordLimit = 128;
constexpr std::size_t kHashDigits = 64;

bool is_hash(std::string_view text) {
    return text.size() == kHashDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::optional<AcceptedManifest> newest_accepted_manifest(const std::filesystem::path& folder) {
    const auto record = os::read_regular_file(folder / kManifestTimeRecordName, kRecordLimit);
    if (!record) return std::nullopt;
    std::string_view text = *record;
    if (text.ends_with('\n')) text.remove_suffix(1);
    AcceptedManifest accepted;
    // Without a space the whole text is the time and the hash stays empty. A second space lands in
    // the hash and fails its check.
    if (const auto space = text.find(' '); space != std::string_view::npos) {
        const std::string_view hash = text.substr(space + 1);
        if (!is_hash(hash)) return std::nullopt;
        accepted.sha256 = std::string(hash);
        text = text.substr(0, space);
    }
    // from_chars would accept a minus sign, so the first character must be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), accepted.published);
    // Trailing characters and a number beyond 64 bits void the whole record.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return accepted;
}

std::expected<void, std::string> judge_publishing_time(std::int64_t published, std::string_view sha256,
                                                       const std::optional<AcceptedManifest>& newest,
                                                       std::chrono::sys_seconds now) {
    if (newest && published < newest->published)
        return std::unexpected(fmt::format("published {} before the newest accepted manifest of {}",
                                           published, newest->published));
    if (newest && published == newest->published && newest->sha256 && *newest->sha256 != sha256)
        return std::unexpected(fmt::format(
            "published {}, the time of the newest accepted manifest, which was another", published));
    // The limit itself still passes: with the clock at 1000000 it is 1086400, and 1086401 is
    // refused.
    const std::int64_t latest = (now + kPublishingClockAllowance).time_since_epoch().count();
    if (published > latest)
        return std::unexpected(fmt::format("published {}, more than a day ahead of the clock ({})", published,
                                           now.time_since_epoch().count()));
    return {};
}

std::expected<void, std::string> keep_accepted_manifest(const std::filesystem::path& folder,
                                                        const AcceptedManifest& accepted) {
    // Leaving the record alone counts as success. One that cannot be read gives nothing here and
    // is replaced.
    if (const auto newest = newest_accepted_manifest(folder);
        newest && (newest->published > accepted.published ||
                   (newest->published == accepted.published && newest->sha256)))
        return {};
    const std::string hash = accepted.sha256 ? " " + *accepted.sha256 : std::string();
    return os::replace_file(folder / kManifestTimeRecordName,
                            fmt::format("{}{}\n", accepted.published, hash));
}

}  // namespace dunekit::update
