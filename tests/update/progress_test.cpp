/*
 * Checks how a download's announced length is read and when its progress events go out. The length
 * tests are a plain table of header values and results. The pacing tests replay chunks at made-up
 * clock offsets, so no real time passes and the 40 ms limits can be hit exactly. For each chunk
 * the pacer is asked first, and only an event that goes out is recorded back into it, as the next
 * decision depends on the last time and percentage sent.
 */
#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <vector>

using dunekit::update::announced_length;
using dunekit::update::ProgressPacer;
using namespace std::chrono_literals;

TEST(AnnouncedLength, ReadsOnlyPlainUnsignedDecimals) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t expected;
    };
    // Zero stands for a missing length as well as an unusable one. One leading plus is accepted, a
    // second is not. The value must fit 64 bits, but the number of digits is no limit: 27 digits
    // with leading zeros still give 42.
    const Case cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"0", 0},
        {"5000", 5000},
        {"+5000", 5000},
        {"++5000", 0},
        {"+", 0},
        {"-5000", 0},
        {"50a0", 0},
        {"5000 ", 0},
        {"0x10", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"123456789012345678901", 0},  // 21 digits
        {"000000000000000000000000042", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : std::string("(missing)"));
        EXPECT_EQ(announced_length(c.value), c.expected);
    }
}

namespace {

struct Sent {
    std::uint8_t pct;
    bool paused;
    bool operator==(const Sent&) const = default;
};

// Feeds chunks to the pacer at the given clock offsets and records what goes out, as the download does.
std::vector<Sent> pace(std::uint64_t total,
                       const std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>>& chunks) {
    const ProgressPacer::Clock::time_point start{};
    ProgressPacer pacer(total, start);
    std::vector<Sent> sent;
    for (const auto& [loaded, at] : chunks) {
        const auto step = pacer.on_chunk(loaded, start + at);
        // A chunk that sends nothing records nothing, so the 40 ms keep running from the last
        // event that did go out.
        if (!step.send) continue;
        pacer.record_send_time(start + at);
        sent.push_back({step.pct, step.pause_after_send});
        pacer.record_sent_pct(step.pct);
    }
    return sent;
}

}  // namespace

TEST(ProgressPacer, SendsOnAChangedPercentageOrAfter40Ms) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> chunks;
        std::vector<Sent> expected;
    };
    // In the third row 10 of 1000 bytes make 1 % and go out at 10 ms. At 49 ms only 39 ms have
    // passed with the percentage unchanged, so nothing goes out; at 50 ms the 40 ms are full and 1
    // % is sent again. The start counts as a send of 0 %, which is why the fifth row waits until
    // 40 ms.
    const Case cases[] = {
        {"same percentage within 40 ms: no second event", 1000, {{10, 1ms}, {15, 2ms}}, {{1, true}}},
        {"same percentage after 40 ms: sent again", 1000, {{10, 1ms}, {15, 41ms}}, {{1, true}, {1, true}}},
        {"just under 40 ms since the last event",
         1000,
         {{10, 10ms}, {11, 49ms}, {12, 50ms}},
         {{1, true}, {1, true}}},
        {"a clock reading earlier than the last send counts as no time",
         1000,
         {{10, 100ms}, {11, 5ms}},
         {{1, true}}},
        {"0 % within 40 ms of the start sends nothing", 1000, {{5, 1ms}, {9, 39ms}, {9, 40ms}}, {{0, true}}},
        {"more than announced stays at 100",
         1000,
         {{1000, 1ms}, {3000, 2ms}, {5000, 50ms}},
         {{100, true}, {100, true}}},
        {"no pause at 8,000,000 announced bytes", 8'000'000, {{4'000'000, 1ms}}, {{50, false}}},
        {"pause just below 8,000,000", 7'999'999, {{4'000'000, 1ms}}, {{50, true}}},
        {"without a length: 2, 4, 6 per chunk, no pause",
         0,
         {{10, 1ms}, {20, 2ms}, {30, 3ms}},
         {{2, false}, {4, false}, {6, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pace(c.total, c.chunks), c.expected);
    }
}

TEST(ProgressPacer, WithoutALengthCreepsTo90AndStays) {
    std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> chunks;
    // The chunks come 1 ms apart. The 45th reaches 90 at 45 ms, and the 60th is just 15 ms later,
    // too soon for a repeat.
    for (int i = 1; i <= 60; ++i) chunks.emplace_back(i * 100, std::chrono::milliseconds(i));
    const auto sent = pace(0, chunks);
    ASSERT_EQ(sent.size(), 45u);  // 2 … 90 in steps of 2; later chunks within 40 ms repeat 90 unsent
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].pct, 2 * (i + 1));
}

TEST(ProgressPacer, PercentageIsExactForTheLargestLengths) {
    const std::uint64_t total = 18'000'000'000'000'000'000ull;  // loaded × 100 would wrap in 64 bits
    ProgressPacer pacer(total, {});
    EXPECT_EQ(pacer.on_chunk(total / 2, {}).pct, 50);
    // The result is rounded down. In double arithmetic total - 1 would round to total itself and
    // give 100 before the last byte has arrived.
    EXPECT_EQ(pacer.on_chunk(total - 1, {}).pct, 99);
}
