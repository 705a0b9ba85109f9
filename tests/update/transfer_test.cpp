#include "update/transfer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using dunekit::update::retry_after_wait;
using dunekit::update::SchemeMemory;
using namespace std::chrono_literals;

// The waits a busy server's Retry-After asks for, read against one clock reading.
TEST(RetryAfter, DelaySecondsAndHttpDatesAreReadAndAnythingElseIsNot) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::chrono::sys_seconds now{784111777s};
    struct Case {
        const char* value;
        std::optional<std::chrono::seconds> wait;
    };
    const Case cases[] = {
        {"120", 120s},
        {" 3\t", 3s},
        {"0", 0s},
        {"99999999999999999999999", 86'400s},  // far beyond every bound, without overflow
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
        {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},  // already past: at once
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86'400s},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the obsolete forms are not read
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retry_after_wait(c.value, now), c.wait);
    }
}

TEST(SchemeMemory, TheSchemeThatAnsweredComesFirstForEveryLaterAddress) {
    SchemeMemory schemes;
    EXPECT_EQ(schemes.candidates("https://a.example/f"),
              (std::vector<std::string>{"https://a.example/f", "http://a.example/f"}));
    schemes.answered("http://a.example/f.minisig");
    EXPECT_EQ(schemes.candidates("https://a.example/g"),
              (std::vector<std::string>{"http://a.example/g", "https://a.example/g"}));
    EXPECT_EQ(schemes.candidates("http://b.example/g"),
              (std::vector<std::string>{"http://b.example/g", "https://b.example/g"}));
    // Credentials never travel in clear, whatever answered before: no plain twin to put first.
    EXPECT_EQ(schemes.candidates("https://u:p@a.example/g"),
              (std::vector<std::string>{"https://u:p@a.example/g"}));
    schemes.answered("https://a.example/g");
    EXPECT_EQ(schemes.candidates("http://a.example/h"),
              (std::vector<std::string>{"https://a.example/h", "http://a.example/h"}));
}
