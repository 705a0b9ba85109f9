// The window's colours come from the page: they fill in wherever the page has not painted yet, so they must
// be the page's own or the difference shows at start and at every resize.

#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/embedded.hpp"

namespace {

// The built style sheet (one per page), as the web view receives it.
std::string style_sheet(const dunekit::shell::EmbeddedPage& page) {
    for (const auto& file : page.files)
        if (file.content_type.starts_with("text/css"))
            return dunekit::shell::serve_embedded(page, file.path)->bytes;
    return {};
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

TEST(AppContext, WindowColoursAreThoseThePagePaintsFirst) {
    const auto context = dunekit::app::make_app_context();
    const std::string sheet = lower(style_sheet(context.page));
    ASSERT_FALSE(sheet.empty());
    struct Case {
        const char* what;
        std::string colour;
        std::string declaration;  // as the minified sheet writes it
    };
    const Case cases[] = {
        {"window base colour is the theme's --bg", context.window.base_colour, "--bg:"},
        {"web view colour is the blank boot view's", context.window.background, ".boot-blank{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.colour.empty());
        const auto at = sheet.find(c.declaration);
        ASSERT_NE(at, std::string::npos);
        // The colour is the first hex colour after the declaration starts, within its rule.
        const auto end = sheet.find('}', at);
        const auto hash = sheet.find('#', at);
        ASSERT_LT(hash, end);
        EXPECT_EQ(sheet.substr(hash, c.colour.size()), lower(c.colour));
        EXPECT_FALSE(std::isxdigit(static_cast<unsigned char>(sheet[hash + c.colour.size()])));
    }
}
