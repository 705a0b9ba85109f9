/*
 * Stores the newest accepted publishing time as one line of text and judges new times against it
 * and the clock. A missing or malformed record counts as none, which leaves only the clock check.
 * The time should be kept only after the manifest has been accepted, because from then on anything
 * older is refused.
 */
#include "update/manifest_freshness.hpp"

#include <fmt/format.h>

#include <charconv>

#include "os/os.hpp"

namespace dunekit::update {

namespace {

// In bytes; a time of 19 digits and its newline need 20.
constexpr std::uint64_t kRecordLimit = 64;

}  // namespace

std::optional<std::int64_t> newest_accepted_time(const std::filesystem::path& folder) {
    const auto record = os::read_regular_file(folder / kManifestTimeRecordName, kRecordLimit);
    if (!record) return std::nullopt;
    std::string_view text = *record;
    if (text.ends_with('\n')) text.remove_suffix(1);
    // The digit test keeps out a minus sign, which from_chars would accept.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t time = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), time);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return time;
}

std::expected<void, std::string> judge_publishing_time(std::int64_t published,
                                                       std::optional<std::int64_t> newest,
                                                       std::chrono::sys_seconds now) {
    if (newest && published < *newest)
        return std::unexpected(
            fmt::format("published {} before the newest accepted manifest of {}", published, *newest));
    // With the clock at 1000000 the limit is 1086400: that second still passes, 1086401 is
    // refused.
    const std::int64_t latest = (now + kPublishingClockAllowance).time_since_epoch().count();
    if (published > latest)
        return std::unexpected(fmt::format("published {}, more than a day ahead of the clock ({})", published,
                                           now.time_since_epoch().count()));
    return {};
}

std::expected<void, std::string> keep_accepted_time(const std::filesystem::path& folder,
                                                    std::int64_t published) {
    // The record is read again here so that it never moves back; an unreadable one counts as none
    // and is overwritten.
    if (const auto newest = newest_accepted_time(folder); newest && *newest >= published) return {};
    return os::replace_file(folder / kManifestTimeRecordName, fmt::format("{}\n", published));
}

}  // namespace dunekit::update
