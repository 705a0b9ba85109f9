#include "update/config.hpp"
#include "update/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_config.hpp"
#include "temp_dir.hpp"

using dunekit::testing::TempDir;
using dunekit::update::load_updater_config;
using dunekit::update::parse_updater_config;
using dunekit::update::resolve_manifest_url;
using dunekit::update::UpdaterConfig;

namespace {

struct Expected {
    std::string manifest_url;
    std::optional<bool> enabled;
};

}  // namespace

TEST(ParseUpdaterConfig, ReadsStrictly) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Expected> expected;  // nothing: the document is invalid
    };
    const Case cases[] = {
        {"empty object", "{}", Expected{"", std::nullopt}},
        {"enabled null", R"({"enabled":null})", Expected{"", std::nullopt}},
        {"enabled true", R"({"enabled":true})", Expected{"", true}},
        {"enabled false", R"({"enabled":false})", Expected{"", false}},
        {"address and unknown keys", R"({"manifest_url":" http://a ","x":{"enabled":1}})",
         Expected{" http://a ", std::nullopt}},
        {"array form, empty text and false", R"(["",false])", Expected{"", false}},
        {"array form, address only", R"(["http://a"])", Expected{"http://a", std::nullopt}},
        {"array form, nothing", "[]", Expected{"", std::nullopt}},
        {"array form, enabled null", R"(["u",null])", Expected{"u", std::nullopt}},
        {"false with a null address is invalid as a whole", R"({"enabled":false,"manifest_url":null})",
         std::nullopt},
        {"enabled as text", R"({"enabled":"false"})", std::nullopt},
        {"enabled as number", R"({"enabled":0})", std::nullopt},
        {"address as number", R"({"manifest_url":5})", std::nullopt},
        {"enabled twice", R"({"enabled":false,"enabled":false})", std::nullopt},
        {"array form, null address", "[null]", std::nullopt},
        {"array form, three elements", R"(["u",true,1])", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"enabled\":false}", std::nullopt},
        {"NUL byte and text after the value", std::string(R"({"enabled":false})") + '\0' + "junk",
         std::nullopt},
        {"not JSON", "enabled=false", std::nullopt},
        {"a bare boolean", "false", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_updater_config(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->manifest_url, c.expected->manifest_url);
            EXPECT_EQ(parsed->enabled, c.expected->enabled);
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
}

TEST(LoadUpdaterConfig, TreatsEveryProblemLikeAMissingFile) {
    {
        TempDir dir;
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "updater.json");
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;
        dir.write("updater.json", "\xEF\xBB\xBF{\"enabled\":false}");
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;  // opening it for reading must not wait for a writer
        ::mkfifo((dir.path() / "updater.json").c_str(), 0644);
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;  // nor read on for ever
        std::filesystem::create_symlink("/dev/zero", dir.path() / "updater.json");
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;
        dir.write("updater.json", "{\"manifest_url\":\"http://\xC3\x28\"}");
        EXPECT_FALSE(load_updater_config(dir.path()));
    }
    {
        TempDir dir;
        dir.write("updater.json", R"({"enabled":false,"manifest_url":"http://127.0.0.1:1/m"})");
        const auto config = load_updater_config(dir.path());
        ASSERT_TRUE(config);
        EXPECT_EQ(config->enabled, false);
        EXPECT_EQ(config->manifest_url, "http://127.0.0.1:1/m");
    }
}

TEST(ResolveManifestUrl, TrimsTheConfiguredAddressOrFallsBackToTheDefault) {
    const auto config = [](std::string url) {
        return std::optional(UpdaterConfig{std::move(url), std::nullopt});
    };
    struct Case {
        const char* name;
        std::optional<UpdaterConfig> config;
        std::string expected;
    };
    const Case cases[] = {
        {"no configuration", std::nullopt, dunekit::DEFAULT_MANIFEST_URL},
        {"empty address", config(""), dunekit::DEFAULT_MANIFEST_URL},
        {"only spaces", config("   "), dunekit::DEFAULT_MANIFEST_URL},
        {"only Unicode white space", config("\xC2\xA0\xE2\x80\x83\n"), dunekit::DEFAULT_MANIFEST_URL},
        {"surrounding white space removed", config(" \thttp://127.0.0.1/m\xC2\xA0"), "http://127.0.0.1/m"},
        {"no scheme added, form not checked", config("example.invalid/m x"), "example.invalid/m x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_manifest_url(c.config), c.expected);
    }
}

// More manifest addresses (mirrors) after the first: read leniently, so that a flaw in the new key costs
// neither the address nor the switch an older launcher reads from the same file.
TEST(ParseUpdaterConfig, ReadsMoreManifestAddressesLeniently) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::vector<std::string> manifest_urls;
    };
    const Case cases[] = {
        {"two mirrors, order kept",
         R"({"manifest_url":"http://a/m","manifest_urls":["http://b/m","http://c/m"]})",
         true,
         {"http://b/m", "http://c/m"}},
        {"no key", R"({"manifest_url":"http://a/m"})", true, {}},
        {"elements of other types left out",
         R"({"manifest_urls":[1,"http://b/m",null,["http://x"],{"u":"v"}]})",
         true,
         {"http://b/m"}},
        {"not an array: absent", R"({"manifest_urls":"http://b/m","enabled":false})", true, {}},
        {"twice is invalid as a whole", R"({"manifest_urls":[],"manifest_urls":[]})", false, {}},
        {"no place in the array form", R"(["http://a/m",true,["http://b/m"]])", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_updater_config(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << (parsed ? "" : parsed.error());
        if (parsed) {
            EXPECT_EQ(parsed->manifest_urls, c.manifest_urls);
        }
    }
    const auto switched_off = parse_updater_config(R"({"manifest_urls":{"a":1},"enabled":false})");
    ASSERT_TRUE(switched_off.has_value());
    EXPECT_EQ(switched_off->enabled, false) << "a flawed list keeps the switch";
}

TEST(ResolveManifestUrls, TheFirstAddressOrTheDefaultThenEachMirrorOnce) {
    const auto config = [](std::string url, std::vector<std::string> more) {
        return std::optional(UpdaterConfig{std::move(url), std::nullopt, std::move(more)});
    };
    const std::string fallback = dunekit::DEFAULT_MANIFEST_URL;
    struct Case {
        const char* name;
        std::optional<UpdaterConfig> config;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no configuration", std::nullopt, {fallback}},
        {"one address", config("http://a/m", {}), {"http://a/m"}},
        {"mirrors after it, trimmed",
         config("http://a/m", {" http://b/m\n", "http://c/m"}),
         {"http://a/m", "http://b/m", "http://c/m"}},
        {"mirrors after the default", config(" ", {"http://b/m"}), {fallback, "http://b/m"}},
        {"blank ones and repeats left out",
         config("http://a/m", {"", "  ", "http://a/m", "http://b/m", "http://b/m"}),
         {"http://a/m", "http://b/m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dunekit::update::resolve_manifest_urls(c.config), c.expected);
    }
}

// One update site serves both platforms: the Linux program's manifest and release file lie in a channel
// of their own below the site's addresses, which stay the Windows program's (its tests under Wine
// check those).
TEST(UpdateChannel, TheLinuxProgramAsksItsOwnChannelOfTheSite) {
    const std::string site = dunekit::UPDATE_BASE_URL;
    EXPECT_EQ(dunekit::DEFAULT_MANIFEST_URL, site + "/linux/update/load/lastversion");
    dunekit::update::UpdateManifest m{.version = "v0.2.0", .date = "", .notes = {}, .download_url = ""};
    dunekit::update::normalize_manifest(m);
    EXPECT_EQ(m.download_url, site + "/linux/version/0.2.0/dunekit");
}
