#include "text/json_numbers.hpp"

#include <gtest/gtest.h>

using dunekit::text::with_overflowing_numbers_as_zero;

TEST(JsonNumbers, OnlyNumbersBeyondADoubleBecomeZero) {
    struct Case {
        std::string json;
        std::optional<std::string> expected;  // nothing: unchanged
    };
    const Case cases[] = {
        {R"({"a":1e400})", R"({"a":0})"},
        {R"({"a":-1E+400,"b":[2e308,1.5]})", R"({"a":0,"b":[0,1.5]})"},
        {"[" + std::string(400, '9') + "]", "[0]"},
        {R"({"a":1e308,"b":-0.5e-400,"c":18446744073709551616})", std::nullopt},
        {R"({"1e400":"1e400 \"1e400\""})", std::nullopt},  // inside strings it is text
        {R"({"a":"\\", "b":1e999})", R"({"a":"\\", "b":0})"},
        {"", std::nullopt},
        {"-", std::nullopt},
        // A malformed number stays as it is, so that the document stays malformed: as 0, each of these
        // would have read as a well-formed number.
        {R"({"z":-11e400.5e0})", std::nullopt},
        {R"({"z":--1e400})", std::nullopt},
        {R"({"z":01e400})", std::nullopt},
        {R"({"z":1.e400})", std::nullopt},
        {R"({"z":1e400e1})", std::nullopt},
        {R"({"z":1e400-1})", std::nullopt},
        {R"([1e400,-1e400])", R"([0,0])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(with_overflowing_numbers_as_zero(c.json), c.expected);
    }
}
