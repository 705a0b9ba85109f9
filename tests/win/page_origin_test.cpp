// Which addresses are the page's own: the web view serves them from memory, navigates only to them and
// takes messages only from them.
#include <gtest/gtest.h>

#include "shell/win/page_origin.hpp"

using dunekit::shell::win::page_path;

TEST(PageOrigin, OnlyAddressesOnThePagesOwnOriginHaveAPath) {
    const struct {
        const char* address;
        std::optional<std::string> path;
    } cases[] = {
        {"https://dunekit.invalid/index.html", "/index.html"},
        {"https://dunekit.invalid/assets/index-B5ePmkXZ.js", "/assets/index-B5ePmkXZ.js"},
        {"https://dunekit.invalid/index.html?x=1#top", "/index.html"},
        {"https://dunekit.invalid/", "/"},
        {"https://dunekit.invalid", std::nullopt},
        {"https://dunekit.invalid.example.com/index.html", std::nullopt},
        {"https://dunekit.invalid:8443/index.html", std::nullopt},
        {"http://dunekit.invalid/index.html", std::nullopt},
        {"https://example.com/https://dunekit.invalid/", std::nullopt},
        {"file:///C:/dunekit/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(page_path(c.address), c.path);
    }
}
