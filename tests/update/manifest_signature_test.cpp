/*
 * Checks that a manifest comment is read as four fields (the lower-case word manifest, product,
 * channel and decimal time), each parted from the next by one space, or is refused as a whole. One
 * table pairs comments with expected stamps, and a loop passes each to parse_manifest_comment.
 */
#include "update/manifest_signature.hpp"

#include <gtest/gtest.h>

#include <optional>

using dunekit::update::ManifestStamp;
using dunekit::update::parse_manifest_comment;

TEST(ManifestComment, ReadsProductChannelAndPublishingTime) {
    struct Case {
        const char* name;
        std::string comment;
        std::optional<ManifestStamp> stamp;  // nothing: refused
    };
    // The two rows around 9223372036854775807 mark the upper end of a signed 64-bit time: that
    // value is read, one more is refused rather than wrapped or clamped. Blanks and tabs are
    // dropped at the outer ends, yet between fields a tab or a second space refuses the comment.
    const Case cases[] = {
        {"as published", "manifest dunekit linux-x86_64 1765800000",
         ManifestStamp{"dunekit", "linux-x86_64", 1765800000}},
        {"blanks around the whole", " \tmanifest dunekit windows-x86_64 0\t ",
         ManifestStamp{"dunekit", "windows-x86_64", 0}},
        {"largest time", "manifest dunekit linux-x86_64 9223372036854775807",
         ManifestStamp{"dunekit", "linux-x86_64", 9223372036854775807}},
        {"time beyond 64 bits", "manifest dunekit linux-x86_64 9223372036854775808", std::nullopt},
        {"negative time", "manifest dunekit linux-x86_64 -1", std::nullopt},
        {"time with a plus sign", "manifest dunekit linux-x86_64 +1", std::nullopt},
        {"time with a leading zero", "manifest dunekit linux-x86_64 01765800000", std::nullopt},
        {"time with a fraction", "manifest dunekit linux-x86_64 1765800000.5", std::nullopt},
        {"no time", "manifest dunekit linux-x86_64", std::nullopt},
        {"a fifth field", "manifest dunekit linux-x86_64 1765800000 extra", std::nullopt},
        {"two spaces between fields", "manifest dunekit  linux-x86_64 1765800000", std::nullopt},
        {"a tab between fields", "manifest dunekit\tlinux-x86_64 1765800000", std::nullopt},
        {"a release's comment", "version:0.2.0", std::nullopt},
        {"another kind", "manifesto dunekit linux-x86_64 1765800000", std::nullopt},
        {"upper-case kind", "MANIFEST dunekit linux-x86_64 1765800000", std::nullopt},
        {"a control character in the channel", "manifest dunekit linux\x01 1765800000", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stamp = parse_manifest_comment(c.comment);
        // This asks whether a stamp is expected, not whether its time is nonzero, so the row with
        // time 0 still takes the success branch.
        if (c.stamp) {
            ASSERT_TRUE(stamp) << stamp.error();
            EXPECT_EQ(*stamp, *c.stamp);
        } else {
            EXPECT_FALSE(stamp);
        }
    }
}
