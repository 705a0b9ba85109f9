/*
 * Checks how version texts become lists of numbers and how two such lists compare. Parsing
 * collects runs of ASCII digits and drops those too large for 64 bits; comparison goes element by
 * element and treats missing ones as zero.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

using dunekit::update::is_newer_version;
using dunekit::update::parse_version;
using Parts = std::vector<std::uint64_t>;

TEST(Version, ParsesDigitRunsAndSkipsOverflowingOnes) {
    struct Case {
        const char* input;
        Parts expected;
    };
    // The literal before "3" is split because the hex escape would otherwise take in that digit.
    const Case cases[] = {
        {"0.1.1", {0, 1, 1}},
        {"0.1.1-beta.2", {0, 1, 1, 2}},
        {"1.0.0-rc1", {1, 0, 0, 1}},
        {"2024.10.07", {2024, 10, 7}},
        {"beta", {}},
        {"", {}},
        {" v1.2 ", {1, 2}},
        {"V1_2\xC2\xA0"
         "3",
         {1, 2, 3}},          // any non-digit separates, multi-byte ones included
        {"\xD9\xA1.2", {2}},  // Arabic-Indic digit one is not an ASCII digit
        {"18446744073709551615", {18446744073709551615ull}},
        {"1.18446744073709551616.3", {1, 3}},  // 2^64 does not fit and is left out
        {"99999999999999999999999.4", {4}},
        {"000000000000000000001.2", {1, 2}},  // leading zeros do not count against the limit
        {"0000000000000000000000", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_version(c.input), c.expected);
    }
}

TEST(Version, ComparesAgainstTheOwnVersion) {
    struct Case {
        const char* remote;
        bool newer;
    };
    // A suffix adds elements instead of marking an earlier release: "0.1.1-beta.2" gives 0, 1, 1,
    // 2 and so is newer than 0, 1, 1.
    const Case cases[] = {
        {"0.1.1", false},
        {"0.1.1.0", false},
        {"0.1.0", false},
        {"0.1.2", true},
        {"0.2", true},
        {"0.1.1-beta.2", true},
        {"1.0.0-rc1", true},
        {"2024.10.07", true},
        {"beta", false},
        {"0.1", false},
        {"0.1.1.0.0.1", true},
        {"0.0.99", false},
        {"0.1.99999999999999999999", false},  // the overflowing run is absent: 0.1
        {"0.1.1.99999999999999999999", false},
    };
    const Parts local = parse_version("0.1.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(is_newer_version(parse_version(c.remote), local), c.newer);
    }
}

TEST(Version, MissingElementsCountAsZeroOnBothSides) {
    EXPECT_FALSE(is_newer_version(Parts{}, Parts{}));
    EXPECT_FALSE(is_newer_version(Parts{}, Parts{0, 0}));
    EXPECT_FALSE(is_newer_version(Parts{1}, Parts{1, 0, 1}));
    EXPECT_TRUE(is_newer_version(Parts{1, 0, 0, 1}, Parts{1}));
    // The first element decides, whatever follows it. The two values differ by one at the top of
    // the 64-bit range, where signed or floating-point arithmetic would get the order wrong or
    // lose it.
    EXPECT_TRUE(is_newer_version(Parts{18446744073709551615ull}, Parts{18446744073709551614ull, 9}));
}
