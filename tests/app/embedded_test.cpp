/*
 * Checks the page built into the program through serve_embedded, which turns a request path into
 * decoded bytes with a content type, or into an error text. The first tests take the real page
 * from embedded_page() and compare its file table with what is served from it. The last one wraps
 * a single altered entry in a page of its own, so that the decoding errors can be reached without
 * touching the built data.
 */
#include "shell/embedded.hpp"

#include <gtest/gtest.h>

#include "app/embedded_page.hpp"

using dunekit::shell::serve_embedded;

TEST(EmbeddedPage, ServesTheBuiltPageFromMemory) {
    const auto page = dunekit::app::embedded_page();
    const auto document = serve_embedded(page, "/index.html");
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(document->content_type, "text/html; charset=utf-8");
    EXPECT_NE(document->bytes.find("<title>DuneKIT</title>"), std::string::npos);
    EXPECT_NE(document->bytes.find("lang=\"de\""), std::string::npos);
    // Styles have to arrive as a css file of their own, so a style element inside the document
    // counts as a broken build.
    EXPECT_EQ(document->bytes.find("<style"), std::string::npos);

    const auto logo = serve_embedded(page, "/logo_clear.png");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->content_type, "image/png");
    EXPECT_EQ(logo->bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(EmbeddedPage, EveryAssetTheDocumentNamesIsEmbedded) {
    const auto page = dunekit::app::embedded_page();
    const auto document = serve_embedded(page, "/index.html").value().bytes;
    int scripts = 0, sheets = 0;
    for (const auto& file : page.files) {
        if (!file.path.starts_with("/assets/")) continue;
        EXPECT_NE(document.find(std::string(file.path)), std::string::npos) << file.path;
        ASSERT_TRUE(serve_embedded(page, file.path).has_value()) << file.path;
        // The comparison adds 1 or 0, so the loop counts exact content types, charset included.
        scripts += file.content_type == "text/javascript; charset=utf-8";
        sheets += file.content_type == "text/css; charset=utf-8";
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
    ASSERT_EQ(page.script_hashes.size(), 1u);
    EXPECT_TRUE(page.script_hashes[0].starts_with("'sha256-"));
    // 8 characters for the opening quote and sha256-, 44 for a 32-byte digest in padded base64, 1
    // for the closing quote: 53.
    EXPECT_EQ(page.script_hashes[0].size(), 8 + 44 + 1);
}

TEST(EmbeddedPage, UnknownPathIsAnError) {
    const auto page = dunekit::app::embedded_page();
    EXPECT_FALSE(serve_embedded(page, "/missing.js").has_value());
    // Paths match only with their leading slash.
    EXPECT_FALSE(serve_embedded(page, "index.html").has_value());
}

TEST(EmbeddedPage, AStoredFileThatDoesNotDecodeToItsSizeIsAnError) {
    const auto page = dunekit::app::embedded_page();
    const dunekit::shell::EmbeddedFile& document = page.files.front();
    ASSERT_TRUE(serve_embedded(page, document.path).has_value());
    const std::uint8_t not_a_frame[] = {'<', 'h', 't', 'm', 'l', '>', 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::size_t size;
        std::span<const std::uint8_t> stored;
    };
    // One byte too many or too few is enough to fail: the recorded size must equal the decoded
    // size exactly.
    const Case cases[] = {
        {"cut short", document.size, document.compressed.first(document.compressed.size() / 2)},
        {"longer than its size", document.size - 1, document.compressed},
        {"shorter than its size", document.size + 1, document.compressed},
        {"no frame at all", document.size, not_a_frame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dunekit::shell::EmbeddedFile broken[] = {
            {document.path, document.content_type, c.size, c.stored}};
        const auto served = serve_embedded({broken, {}}, document.path);
        ASSERT_FALSE(served.has_value());
        EXPECT_EQ(served.error(), "corrupt embedded file " + std::string(document.path));
    }
}
