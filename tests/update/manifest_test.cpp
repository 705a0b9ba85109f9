/*
 * Pins down how an update document becomes an UpdateManifest, how that is normalized and how it is
 * written back as JSON. Most tests are tables: a row's text, or a fragment spliced into a small
 * document, goes through parse_manifest and the result is compared with the row's expectation.
 * Version, date, notes, download address, rollout and size are strict, so a wrong type refuses the
 * document; patches, compressed and mirrors lose only their flawed parts. normalize_manifest
 * changes a manifest in place, and manifest_to_json leaves patches and mirrors out. Two tests run
 * read_strict_record with fewer fields, as an older reader would.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "build_config.hpp"
#include "text/strict_record.hpp"

using dunekit::update::normalize_manifest;
using dunekit::update::parse_manifest;
using dunekit::update::UpdateManifest;

namespace {

UpdateManifest manifest(std::string version, std::string date = "", std::vector<std::string> notes = {},
                        std::string download_url = "") {
    // Filled by position, so this relies on the order of the first four members of UpdateManifest.
    // Three of them are strings: swapping two of those in the struct would still compile and
    // silently mix up the expectations. Members behind the fourth keep their defaults.
    return UpdateManifest{std::move(version), std::move(date), std::move(notes), std::move(download_url)};
}

std::string derived_url(const std::string& version) {
    // For version 1.2.0 the part behind the channel's address is "/version/1.2.0/" and the release
    // file name. The version goes in without escaping, and an empty one leaves two slashes in a
    // row; rows of the normalizing test rely on both.
    return std::string(dunekit::UPDATE_CHANNEL_URL) + "/version/" + version + "/" + dunekit::kReleaseFileName;
}

}  // namespace

TEST(ParseManifest, ReadsStrictly) {
    struct Case {
        const char* name;
        // A std::string rather than a character pointer, because some rows hold a NUL byte: a
        // pointer would lose the length, and the text would seem to end before the bytes that must
        // make the document invalid.
        std::string text;
        std::optional<UpdateManifest> expected;  // nothing: the document is invalid
    };
    const Case cases[] = {
        // Valid documents.
        {"only version", R"({"version":"v1.2.0"})", manifest("v1.2.0")},
        {"all fields, any order", R"({"notes":["a","b"],"download_url":"u","date":"d","version":"1"})",
         manifest("1", "d", {"a", "b"}, "u")},
        {"JSON white space around", " \t\r\n{\"version\":\"1\"}\r\n\t ", manifest("1")},
        {"escapes decoded", R"({"version":"1","date":"\u00e4\n\ud83d\ude00"})",
         manifest("1", "\xC3\xA4\n\xF0\x9F\x98\x80")},
        {"empty notes", R"({"version":"1","notes":[]})", manifest("1")},
        {"a number beyond a double's range in an unknown key is skipped like any value",
         R"({"x":1e400,"y":[-2E+999],"version":"1"})", manifest("1")},
        {"unknown keys with any well-formed value",
         R"({"x":{"a":[1,{"b":null}],"version":5},"version":"1","y":[["notes"]],"z":-1.5e3,"x":true})",
         manifest("1")},
        {"array form, version only", R"(["1"])", manifest("1")},
        {"array form, two fields", R"(["1","d"])", manifest("1", "d")},
        {"array form, all fields", R"(["1","d",["n"],"u"])", manifest("1", "d", {"n"}, "u")},
        // Invalid documents.
        {"empty text", "", std::nullopt},
        {"only white space", " \n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\"}", std::nullopt},
        {"form feed is not JSON white space", "\f{\"version\":\"1\"}", std::nullopt},
        {"no-break space is not JSON white space", "{\"version\":\"1\"}\xC2\xA0", std::nullopt},
        {"two values", R"({"version":"1"} {"version":"2"})", std::nullopt},
        {"trailing text", R"({"version":"1"}x)", std::nullopt},
        {"NUL byte after the value", std::string(R"({"version":"1"})") + '\0', std::nullopt},
        {"NUL byte, then more text", std::string(R"({"version":"1"})") + '\0' + R"({"x":)", std::nullopt},
        {"byte-order mark after JSON white space", " \xEF\xBB\xBF{\"version\":\"1\"}", std::nullopt},
        {"a string", R"("1.2.3")", std::nullopt},
        {"a number", "2", std::nullopt},
        {"null", "null", std::nullopt},
        {"object without version", R"({"date":"d"})", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"version as number", R"({"version":1})", std::nullopt},
        {"version as null", R"({"version":null})", std::nullopt},
        {"version twice", R"({"version":"1","version":"1"})", std::nullopt},
        {"date twice", R"({"version":"1","date":"a","date":"a"})", std::nullopt},
        {"date null", R"({"version":"1","date":null})", std::nullopt},
        {"download_url null", R"({"version":"1","download_url":null})", std::nullopt},
        {"notes with a number", R"({"version":"1","notes":["a",1,"b"]})", std::nullopt},
        {"notes as text", R"({"version":"1","notes":"a"})", std::nullopt},
        {"notes nested", R"({"version":"1","notes":[["a"]]})", std::nullopt},
        {"notes with null", R"({"version":"1","notes":[null]})", std::nullopt},
        {"array form, version as number", "[1]", std::nullopt},
        {"array form, five elements", R"(["1","d",[],"u","x"])", std::nullopt},
        {"array form, notes wrong", R"(["1","d","n"])", std::nullopt},
        {"malformed value of an unknown key", R"({"x":[1,],"version":"1"})", std::nullopt},
        {"trailing comma", R"({"version":"1",})", std::nullopt},
        {"comment", R"({"version":"1"/* c */})", std::nullopt},
        {"single quotes", "{'version':'1'}", std::nullopt},
        {"ill-formed UTF-8 in a text", "{\"version\":\"1\xFF\"}", std::nullopt},
        {"unpaired surrogate escape", R"({"version":"\ud800"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_manifest(c.text);
        if (c.expected) {
            // An assertion, not an expectation, because the next line reads the value, which must
            // exist. It ends the whole test, so rows behind a failing one do not run. The error is
            // evaluated only when the check fails, which matters because it exists only for a
            // refused document.
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            // Only the refusal is checked, not its message, so the wording of errors can change
            // without touching this table.
            EXPECT_FALSE(parsed.has_value());
        }
    }
}

TEST(NormalizeManifest, TrimsTheVersionAndDerivesABlankDownloadAddress) {
    struct Case {
        const char* name;
        UpdateManifest input;
        UpdateManifest expected;
    };
    // At the front, white space and lowercase v letters go in any mixture; at the end the rows
    // show white space going. " v\xC2\xA0v\nvv 3 " thus ends as "3", and "v v" as nothing. White
    // space inside what remains is kept, as in "1.0 beta/x?". The address is derived from the
    // trimmed version, so "v1.2.0" leads to the folder 1.2.0. An address counts as blank when it
    // holds nothing but white space, Unicode's included; any other is kept to the byte, outer
    // spaces too.
    const Case cases[] = {
        {"leading v", manifest("v1.2.0"), manifest("1.2.0", "", {}, derived_url("1.2.0"))},
        {"surrounding spaces and a blank address", manifest(" 1.2.0 ", "", {}, "   "),
         manifest("1.2.0", "", {}, derived_url("1.2.0"))},
        {"Unicode white space around, then v", manifest("\xC2\xA0vv1\xE3\x80\x80"),
         manifest("1", "", {}, derived_url("1"))},
        {"several v letters", manifest("vvv2"), manifest("2", "", {}, derived_url("2"))},
        {"uppercase V stays", manifest("V2"), manifest("V2", "", {}, derived_url("V2"))},
        {"white space behind the v letters goes too", manifest("v 2"),
         manifest("2", "", {}, derived_url("2"))},
        {"white space and v letters in turns", manifest(" v\xC2\xA0v\nvv 3 "),
         manifest("3", "", {}, derived_url("3"))},
        {"only v letters and white space", manifest("v v"), manifest("", "", {}, derived_url(""))},
        {"version inserted without escaping", manifest("1.0 beta/x?"),
         manifest("1.0 beta/x?", "", {}, derived_url("1.0 beta/x?"))},
        {"address of no-break spaces is blank", manifest("1", "", {}, "\xC2\xA0"),
         manifest("1", "", {}, derived_url("1"))},
        {"given address kept with its spaces", manifest("1", "", {}, " http://x/a.exe "),
         manifest("1", "", {}, " http://x/a.exe ")},
        {"date and notes untouched", manifest("1", " d ", {" n ", ""}, "u"),
         manifest("1", " d ", {" n ", ""}, "u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are const and normalize_manifest works on its argument, so each row is copied
        // first.
        UpdateManifest m = c.input;
        normalize_manifest(m);
        EXPECT_EQ(m, c.expected);
    }
}

TEST(ManifestToJson, WritesTheMembersInTheirOrder) {
    // The exact text is compared, so the order of the members and the lack of white space between
    // them are both fixed here. A change to either fails this test even if the JSON means the
    // same.
    EXPECT_EQ(dunekit::update::manifest_to_json(manifest("1", "d", {"a", "b"}, "u")),
              R"({"version":"1","date":"d","notes":["a","b"],"download_url":"u"})");
}

TEST(ParseManifest, ReadsTheRolloutAsAnIntegerOnly) {
    using dunekit::update::Rollout;
    struct Case {
        const char* name;
        std::string text;
        // Two kinds of nothing must be kept apart: an empty optional means the document is
        // refused, while a default Rollout means it is accepted and names no rollout.
        std::optional<Rollout> expected;  // nothing: the document is invalid
    };
    // The spelling decides, not the value: 50.0 and 5e1 both equal 50 and are still refused. The
    // limit is that of a signed 64-bit integer, so 9223372036854775807 is read and one more
    // refuses the document instead of wrapping or being clamped. Zero is a stated value and
    // differs from an absent member through "present".
    const Case cases[] = {
        {"absent", R"({"version":"1"})", Rollout{}},
        {"zero", R"({"version":"1","rollout":0})", Rollout{.present = true, .value = 0}},
        {"fifty", R"({"rollout":50,"version":"1"})", Rollout{.present = true, .value = 50}},
        {"hundred", R"({"version":"1","rollout":100})", Rollout{.present = true, .value = 100}},
        // The range is the rollout's business: the document stays readable, the release is not offered.
        {"out of range kept as it is", R"({"version":"1","rollout":-5})",
         Rollout{.present = true, .value = -5}},
        {"largest 64-bit integer", R"({"version":"1","rollout":9223372036854775807})",
         Rollout{.present = true, .value = 9223372036854775807}},
        {"array form, fifth element", R"(["1","d",[],"u",25])", Rollout{.present = true, .value = 25}},
        {"a text", R"({"version":"1","rollout":"50"})", std::nullopt},
        {"a fraction", R"({"version":"1","rollout":50.0})", std::nullopt},
        {"an exponent", R"({"version":"1","rollout":5e1})", std::nullopt},
        {"null", R"({"version":"1","rollout":null})", std::nullopt},
        {"beyond 64 bits", R"({"version":"1","rollout":9223372036854775808})", std::nullopt},
        {"named twice", R"({"version":"1","rollout":1,"rollout":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_manifest(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->rollout, *c.expected);
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
}

TEST(ParseManifest, ReadsThePatchesOfTheObjectFormAndLeavesMalformedEntriesOut) {
    using dunekit::update::Patch;
    const std::string hash(64, 'a');
    // The first literal ends with the quote that opens the hash and the next one begins with the
    // quote that closes it, so the hash must be joined in without quotes of its own. The rows
    // below are put together the same way.
    const std::string good =
        R"({"base_version":"1.1.0","base_sha256":")" + hash + R"(","url":"http://h/p.zst","size":4096})";
    const Patch expected{.base_version = "1.1.0", .base_sha256 = hash, .url = "http://h/p.zst", .size = 4096};
    struct Case {
        const char* name;
        std::string patches;  // the member's value
        std::vector<Patch> expected;
    };
    // A flawed entry disappears alone: in the row with 5 in front, the good entry behind it
    // survives. Two equal entries both stay, unlike repeated mirrors. The hash has to be 64
    // lowercase hex digits, so the same length in upper case fails as surely as three digits do.
    const Case cases[] = {
        {"one entry", "[" + good + "]", {expected}},
        {"two entries, order kept", "[" + good + "," + good + "]", {expected, expected}},
        {"not an array", good, {}},
        {"an entry that is not an object", "[5," + good + "]", {expected}},
        {"upper-case hash",
         R"([{"base_version":"1","base_sha256":")" + std::string(64, 'A') + R"(","url":"u","size":1}])",
         {}},
        {"short hash", R"([{"base_version":"1","base_sha256":"abc","url":"u","size":1}])", {}},
        {"size as text",
         R"([{"base_version":"1","base_sha256":")" + hash + R"(","url":"u","size":"1"}])",
         {}},
        {"negative size",
         R"([{"base_version":"1","base_sha256":")" + hash + R"(","url":"u","size":-1}])",
         {}},
        {"no address", R"([{"base_version":"1","base_sha256":")" + hash + R"(","size":1}])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's text is inserted as raw JSON, so it must be one complete value; a syntax error
        // in it would refuse the document and fail the next check.
        const auto parsed = parse_manifest(R"({"version":"1.2.0","patches":)" + c.patches + "}");
        ASSERT_TRUE(parsed.has_value()) << "the patches never fail the manifest: " << parsed.error();
        EXPECT_EQ(parsed->version, "1.2.0");
        EXPECT_EQ(parsed->patches, c.expected);
    }
    // The array form has no place for them: a sixth element would make older readers refuse the document.
    EXPECT_FALSE(parse_manifest(R"(["1","d",[],"u",25,[]])").has_value());
    // The page never sees them.
    const auto parsed = parse_manifest(R"({"version":"1","patches":[)" + good + "]}");
    // Guards the dereference below; a refused document would have no manifest to write.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(dunekit::update::manifest_to_json(*parsed).find("patches"), std::string::npos);
}

// A reader that knows only the members before "patches", as an older launcher does, takes the document.
TEST(ParseManifest, AReaderThatKnowsNoPatchesSkipsThem) {
    // The order of this list sets the order of the results, whatever the order in the document:
    // download_url is the fourth field here and is read back as index 3, although the text names
    // it right behind the patches.
    const std::array<dunekit::text::FieldSpec, 4> older{{
        {"version", dunekit::text::FieldKind::Text, true},
        {"date", dunekit::text::FieldKind::Text, false},
        {"notes", dunekit::text::FieldKind::TextList, false},
        {"download_url", dunekit::text::FieldKind::Text, false},
    }};
    // The unknown member stands between two known ones, so the reader has to step over the nested
    // array and object completely to reach download_url.
    const std::string text = R"({"version":"1.2.0","patches":[{"base_version":"1.1.0","base_sha256":")" +
                             std::string(64, '0') + R"(","url":"u","size":1}],"download_url":"d"})";
    const auto values = dunekit::text::read_strict_record(text, older);
    ASSERT_TRUE(values.has_value()) << values.error();
    EXPECT_EQ(std::get<std::string>((*values)[3]), "d");
}

// The executable's size and its compressed form: read in the same pass as the rest, a flawed
// "compressed" only left out; "size" is strict like the rollout; the array form has no place for either.
TEST(ParseManifest, ReadsTheSizeAndTheCompressedRelease) {
    using dunekit::update::CompressedRelease;
    struct Case {
        const char* name;
        std::string members;  // behind "version"
        // Whether the whole document is accepted. The two expectations below count only for
        // accepted rows; in refused ones they are empty and never compared.
        bool valid;
        std::optional<std::uint64_t> size;
        std::optional<CompressedRelease> compressed;
    };
    const CompressedRelease good{.url = "http://h/dunekit.exe.zst", .size = 4000};
    // The same flaw weighs differently by place: a size as text, or a member named twice, costs
    // only "compressed" when it stands inside it, but refuses the document at the top level. A
    // size of 0 is treated as not stated in both places, so it drops "compressed" and leaves the
    // top-level size empty without failing anything. The two are independent: either may be
    // present without the other.
    const Case cases[] = {
        {"both", R"("size":15000,"compressed":{"url":"http://h/dunekit.exe.zst","size":4000})", true, 15000,
         good},
        {"members in any order, unknown ones skipped",
         R"("compressed":{"level":[19,{"x":1}],"size":4000,"url":"http://h/dunekit.exe.zst"})", true,
         std::nullopt, good},
        {"compressed without size", R"("compressed":{"url":"u"})", true, std::nullopt, std::nullopt},
        {"compressed with its size as text", R"("compressed":{"url":"u","size":"4000"})", true, std::nullopt,
         std::nullopt},
        {"compressed with a member twice", R"("compressed":{"url":"u","url":"v","size":1})", true,
         std::nullopt, std::nullopt},
        {"compressed not an object", R"("compressed":["u",1])", true, std::nullopt, std::nullopt},
        {"compressed of size 0", R"("compressed":{"url":"u","size":0})", true, std::nullopt, std::nullopt},
        {"a size of 0 is none", R"("size":0)", true, std::nullopt, std::nullopt},
        {"a size as text", R"("size":"15000")", false, std::nullopt, std::nullopt},
        {"size twice", R"("size":1,"size":2)", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_manifest(R"({"version":"1",)" + c.members + "}");
        // This can also fail for a document that was accepted against expectation. There is no
        // error to read then, hence the condition in the message.
        ASSERT_EQ(parsed.has_value(), c.valid) << (parsed ? "" : parsed.error());
        // A row refused as expected has nothing further to compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->size, c.size);
        EXPECT_EQ(parsed->compressed, c.compressed);
        EXPECT_EQ(parsed->version, "1") << "the rest is read as before";
    }
    EXPECT_FALSE(parse_manifest(R"(["1","d",[],"u",25,[],15000])").has_value());
}

// The site's mirrors: read in the same pass, never failing the document (older launchers skip the key);
// only web addresses that can take a file's rest are kept.
TEST(ParseManifest, ReadsTheMirrorsLeniently) {
    struct Case {
        const char* name;
        std::string mirrors;  // the member's value
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two, order kept",
         R"(["https://m1.example/dunekit/","http://m2.example"])",
         {"https://m1.example/dunekit/", "http://m2.example"}},
        {"not an array", R"("https://m1.example/")", {}},
        {"elements of other types left out",
         R"([1,"https://m1.example/",{"u":"https://x/"},["https://y/"]])",
         {"https://m1.example/"}},
        {"other schemes, upper case, no host",
         R"(["ftp://m/","HTTPS://m/","https://","https:///p","m1.example"])",
         {}},
        {"a query or a fragment has no place for the rest",
         R"(["https://m/?a=1","https://m/#x","https://m/ x"])",
         {}},
        {"repeats once", R"(["https://m/","https://m/"])", {"https://m/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The date stands behind the mirrors, so reading it correctly shows that the parser left
        // the array at the right place even after skipping elements.
        const auto parsed =
            parse_manifest(R"({"version":"1.2.0","mirrors":)" + c.mirrors + R"(,"date":"d"})");
        ASSERT_TRUE(parsed.has_value()) << "the mirrors never fail the manifest: " << parsed.error();
        EXPECT_EQ(parsed->mirrors, c.expected);
        EXPECT_EQ(parsed->date, "d") << "the rest is read as before";
    }
    // Leniency covers the member's contents, not the key itself: named twice, it refuses the
    // document like other known members, even with both lists empty.
    EXPECT_FALSE(parse_manifest(R"({"version":"1","mirrors":[],"mirrors":[]})").has_value());
    // An older launcher's reader skips the member.
    const std::array<dunekit::text::FieldSpec, 2> older{{
        {"version", dunekit::text::FieldKind::Text, true},
        {"download_url", dunekit::text::FieldKind::Text, false},
    }};
    // The list mixes a text, a number and a nested array, so skipping must cope with any
    // well-formed value, not just with a list of texts.
    const auto values = dunekit::text::read_strict_record(
        R"({"version":"1.2.0","mirrors":["https://m/",7,[{}]],"download_url":"d"})", older);
    ASSERT_TRUE(values.has_value()) << values.error();
    EXPECT_EQ(std::get<std::string>((*values)[1]), "d");
    // The page never sees them.
    const auto parsed = parse_manifest(R"({"version":"1","mirrors":["https://m/"]})");
    ASSERT_TRUE(parsed.has_value());
    // Searching for the bare word is enough, as no other part of this manifest contains it.
    EXPECT_EQ(dunekit::update::manifest_to_json(*parsed).find("mirrors"), std::string::npos);
}

// Patches deep inside a large document are found in the one streaming pass, and values nested inside an
// entry do not confuse which member a key belongs to.
TEST(ParseManifest, FindsPatchesBehindDeeplyNestedValues) {
    const std::string hash(64, 'b');
    std::string nested;
    // Each round opens an object and an array, so 400 rounds give 800 open levels; the second loop
    // closes them from the inside out. A parser that recursed per level or capped the depth lower
    // would show it here.
    for (int i = 0; i < 400; ++i) nested += R"({"a":[)";
    nested += "1";
    for (int i = 0; i < 400; ++i) nested += "]}";
    // The nested value appears twice: before the patches, and inside the entry between
    // base_version and base_sha256. There it sits below the document, the list and the entry, 803
    // levels in all. The hash, address and size follow it, so they are found only if the parser
    // returns to exactly the entry's level.
    const std::string text = R"({"version":"2","extra":)" + nested +
                             R"(,"patches":[{"base_version":"1","x":)" + nested + R"(,"base_sha256":")" +
                             hash + R"(","url":"u","size":7}],"date":"d"})";
    const auto parsed = parse_manifest(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Must stop the test when it fails, because the lines below index the first entry.
    ASSERT_EQ(parsed->patches.size(), 1u);
    EXPECT_EQ(parsed->patches[0].base_version, "1");
    EXPECT_EQ(parsed->patches[0].size, 7u);
    EXPECT_EQ(parsed->date, "d");
}
