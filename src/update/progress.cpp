/*
 * Works out what a download reports about its progress: the length a header announces, then for
 * each chunk a percentage and whether to send it. on_chunk is const and only proposes a step, so
 * the caller has to record the time and percentage of an event it sent; until then later chunks
 * are measured against the old values.
 */
#include "update/progress.hpp"

#include <algorithm>
#include <limits>

namespace dunekit::update {

namespace {
__extension__ using Wide = unsigned __int128;  // loaded × 100 must not wrap for any 64-bit length
}  // namespace

std::uint64_t announced_length(std::optional<std::string_view> header_value) {
    if (!header_value) return 0;
    std::string_view digits = *header_value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication because unsigned arithmetic wraps silently. With value
        // at 1844674407370955161 a digit 5 still fits and gives exactly kMax, while a 6 returns 0.
        if (value > (kMax - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

ProgressPacer::Step ProgressPacer::on_chunk(std::uint64_t loaded, Clock::time_point now) const {
    Step step;
    if (total_ > 0) {
        const Wide scaled = static_cast<Wide>(loaded) * 100 / total_;
        // A body longer than announced stays at 100, which also keeps the narrowing to eight bits
        // lossless.
        step.pct = static_cast<std::uint8_t>(std::min<Wide>(scaled, 100));
    } else {
        // Without an announced length the bar creeps: 2, 4, … 90, then stays at 90.
        step.pct = static_cast<std::uint8_t>(std::min<std::uint8_t>(last_pct_, 88) + 2);
    }
    const auto elapsed = now > last_send_ ? now - last_send_ : Clock::duration::zero();
    // A changed percentage goes out at once; an unchanged one waits for kMinInterval since the
    // last recorded send.
    step.send = elapsed >= kMinInterval || step.pct != last_pct_;
    step.pause_after_send = total_ >= 1 && total_ < kPauseBelowBytes;
    return step;
}

}  // namespace dunekit::update
