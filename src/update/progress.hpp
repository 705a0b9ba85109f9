#pragma once
// The arithmetic of the download's progress events: the announced length, the percentage, and when an
// event goes out. Pure functions over a clock reading, so tests control time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dunekit::update {

// The body length a "Content-Length" value announces: an unsigned decimal number that fits in 64 bits,
// with one optional leading '+'. Anything else (missing, empty, a sign '-', another character, an
// overflow) announces nothing: 0.
std::uint64_t announced_length(std::optional<std::string_view> header_value);

// Decides, chunk by chunk, which progress events the download sends.
class ProgressPacer {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::nanoseconds kMinInterval{40'000'000};
    static constexpr std::uint64_t kPauseBelowBytes = 8'000'000;
    static constexpr std::chrono::milliseconds kPause{18};

    struct Step {
        std::uint8_t pct = 0;
        bool send = false;
        bool pause_after_send = false;  // only meaningful when sending
    };

    ProgressPacer(std::uint64_t total, Clock::time_point start) : total_(total), last_send_(start) {}

    // What to do after `loaded` bytes in all have been written, at clock reading `now`.
    Step on_chunk(std::uint64_t loaded, Clock::time_point now) const;

    // Records an event that was sent: its clock reading (taken just before sending) and its percentage.
    void record_send_time(Clock::time_point at) { last_send_ = at; }
    void record_sent_pct(std::uint8_t pct) { last_pct_ = pct; }

    std::uint64_t total() const { return total_; }

  private:
    std::uint64_t total_;
    Clock::time_point last_send_;
    std::uint8_t last_pct_ = 0;
};

}  // namespace dunekit::update
