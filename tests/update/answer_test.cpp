#include "update/answer.hpp"

#include <gtest/gtest.h>

#include "update/manifest.hpp"

using dunekit::update::read_answer;

namespace {

std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(LenientAnswer, PicksTheMembersOutOfAnyObjectWithoutBuildingIt) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> version;  // nothing: no manifest
        std::string date;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"extra members of every kind",
         R"({"a":{"b":[1,{"c":null}]},"version":"1.3","date":"d","x":true})",
         "1.3",
         "d",
         {}},
        {"a member named twice counts with its last value",
         R"({"version":"1.3","version":"1.4"})",
         "1.4",
         "",
         {}},
        {"the last value is not a text", R"({"version":"1.3","version":2})", std::nullopt, "", {}},
        {"notes named twice, the last not a list",
         R"({"version":"1","notes":["a"],"notes":"x"})",
         "1",
         "",
         {}},
        {"only the texts directly in the notes",
         R"({"version":"1","notes":["a",["b"],{"c":"d"},"e",7]})",
         "1",
         "",
         {"a", "e"}},
        {"a text array after the notes is not notes",
         R"({"version":"0","notes":["a"],"tags":["x","y"],"date":"d","version":"1"})",
         "1",
         "d",
         {"a"}},
        {"members of nested objects do not count",
         R"({"x":{"version":"9"},"version":"1","y":{"date":"z"}})",
         "1",
         "",
         {}},
        {"deep nesting inside a member is read through",
         R"({"version":"1","deep":)" + nested(100'000) + "}",
         "1",
         "",
         {}},
        {"an array of objects is no manifest", R"([{"version":"1"}])", std::nullopt, "", {}},
        {"ten mebibytes of opening brackets", std::string(10 << 20, '['), std::nullopt, "", {}},
        {"an object cut short", R"({"version":"1","notes":["a")", std::nullopt, "", {}},
        {"trailing garbage", R"({"version":"1"} x)", std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A member named twice, a value of another type or a malformed text fails the strict reading, so
        // those answers reach the lenient one (the strict reading skips unknown members by itself).
        const auto manifest = read_answer(c.answer);
        ASSERT_EQ(manifest.has_value(), c.version.has_value());
        if (!manifest) continue;
        EXPECT_EQ(manifest->version, *c.version);
        EXPECT_EQ(manifest->date, c.date);
        EXPECT_EQ(manifest->notes, c.notes);
        EXPECT_FALSE(manifest->download_url.empty());
    }
}

// Numbers beyond a double's range where the readers skip them.
TEST(JsonNumbers, AMalformedHugeNumberLeavesTheDocumentUnreadable) {
    EXPECT_FALSE(dunekit::update::read_answer(R"({"version":"1.2","z":-11e400.5e0})"));
    EXPECT_FALSE(dunekit::update::read_answer(R"({"version":"1.2","z":01e400})"));
}

TEST(JsonNumbers, ASkippedHugeNumberLeavesADocumentReadable) {
    // Strict: an unknown member is an error anyway, so the huge number stands where a field is a list.
    EXPECT_FALSE(dunekit::update::parse_manifest(R"({"version":1e400})"));
    const auto answer = dunekit::update::read_answer(R"({"version":"1.2","size":1e400,"notes":["a",2e999]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->version, "1.2");
    EXPECT_EQ(answer->notes, std::vector<std::string>{"a"});
}

TEST(LenientAnswer, KeepsARolloutOfAnyTypeSoThatAMalformedOneHoldsTheReleaseBack) {
    using dunekit::update::Rollout;
    struct Case {
        const char* name;
        std::string answer;
        Rollout expected;
    };
    const Case cases[] = {
        {"absent", R"({"version":"1","date":5})", Rollout{}},
        {"an integer beside a malformed member", R"({"version":"1","date":5,"rollout":30})",
         Rollout{.present = true, .value = 30}},
        {"a text", R"({"version":"1","rollout":"30"})", Rollout{.present = true, .value = std::nullopt}},
        {"a fraction", R"({"version":"1","rollout":30.5})", Rollout{.present = true, .value = std::nullopt}},
        {"an object", R"({"version":"1","rollout":{"p":30}})",
         Rollout{.present = true, .value = std::nullopt}},
        {"null", R"({"version":"1","rollout":null})", Rollout{.present = true, .value = std::nullopt}},
        {"the last of two counts", R"({"version":"1","rollout":"x","rollout":0})",
         Rollout{.present = true, .value = 0}},
        {"a malformed last one counts", R"({"version":"1","rollout":100,"rollout":[100]})",
         Rollout{.present = true, .value = std::nullopt}},
        {"in a nested object it does not count", R"({"version":"1","x":{"rollout":0},"date":5})", Rollout{}},
        {"a bare version has none", "0.2.0", Rollout{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = read_answer(c.answer);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->rollout, c.expected);
    }
}
