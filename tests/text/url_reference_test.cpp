#include "text/url_reference.hpp"

#include <gtest/gtest.h>

using dunekit::text::resolve_reference;

TEST(ResolveReference, RedirectTargetsAgainstTheAddressThatAnswered) {
    struct Case {
        const char* name;
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"absolute", "http://a.test/x/y", "https://b.test:8443/z?q=1", "https://b.test:8443/z?q=1"},
        {"scheme in capitals", "http://a.test/x", "HTTPS://b.test/z", "HTTPS://b.test/z"},
        {"scheme-relative", "https://a.test/x", "//b.test/z", "https://b.test/z"},
        {"absolute path", "http://a.test:81/x/y?q", "/version/0.2.0/dunekit.exe",
         "http://a.test:81/version/0.2.0/dunekit.exe"},
        {"relative path", "http://a.test/dir/file", "other", "http://a.test/dir/other"},
        {"relative path with dots", "http://a.test/a/b/c", "../d/./e", "http://a.test/a/d/e"},
        {"dots above the root stop there", "http://a.test/a", "../../x", "http://a.test/x"},
        {"query only", "http://a.test/p?old", "?new", "http://a.test/p?new"},
        {"fragment only keeps the query", "http://a.test/p?q#f", "#g", "http://a.test/p?q"},
        {"fragment dropped", "http://a.test/p", "/n#frag", "http://a.test/n"},
        {"base without path", "http://a.test", "n", "http://a.test/n"},
        {"trailing dot segment keeps the slash", "http://a.test/a/b", "./", "http://a.test/a/"},
    };
    for (const Case& c : cases) {
        const auto resolved = resolve_reference(c.base, c.reference);
        ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
        EXPECT_EQ(*resolved, c.expected) << c.name;
    }
}

TEST(ResolveReference, ABaseThatIsNotAnAbsoluteAddressFails) {
    EXPECT_FALSE(resolve_reference("/relative", "x").has_value());
    EXPECT_FALSE(resolve_reference("http:no-authority", "x").has_value());
    EXPECT_FALSE(resolve_reference("http://a.test/", "mailto:x@y").has_value());
}
