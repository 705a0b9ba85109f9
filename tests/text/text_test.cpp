#include "text/text.hpp"

#include <gtest/gtest.h>

using namespace dunekit::text;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII blanks and line breaks", " \t\r\n 1.2 \x0b\x0c", "1.2"},
        {"NEL, no-break and ideographic spaces",
         "\xC2\x85\xC2\xA0"
         "1.2"
         "\xE3\x80\x80",
         "1.2"},
        {"en quad to hair space, line and paragraph separators",
         "\xE2\x80\x80\xE2\x80\x8A"
         "a"
         "\xE2\x80\xA8\xE2\x80\xA9",
         "a"},
        {"narrow no-break and medium mathematical space",
         "\xE2\x80\xAF"
         "a"
         "\xE2\x81\x9F",
         "a"},
        {"inner white space stays", "  a b  ", "a b"},
        {"only white space", " \xC2\xA0\t", ""},
        {"empty", "", ""},
        {"byte-order mark is not white space",
         "\xEF\xBB\xBF"
         "a ",
         "\xEF\xBB\xBF"
         "a"},
        {"zero width space is not white space",
         "\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},
        {"Mongolian vowel separator is not white space",
         "\xE1\xA0\x8E"
         "a",
         "\xE1\xA0\x8E"
         "a"},
        {"ill-formed bytes are kept", "\xFF a \xFE", "\xFF a \xFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

TEST(Text, TrimsEachWhiteSpaceCharacterAndNoOther) {
    const auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    // The 25 characters with the White_Space property.
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : white) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c));
        EXPECT_EQ(trim_white_space(utf8(c) + "v1" + utf8(c)), "v1");
    }
    // Neighbours and look-alikes without the property.
    const char32_t other[] = {0x08,   0x0E,   0x1C,   0x1F,   0x84,   0x86,   0x9F,   0x180E, 0x1FFF,
                              0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x2800, 0x3001, 0xFEFF};
    for (const char32_t c : other) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c));
        EXPECT_EQ(trim_white_space(utf8(c) + "v1" + utf8(c)), utf8(c) + "v1" + utf8(c));
    }
}

TEST(Text, DecodesLossilyOneReplacementPerMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
        bool valid;
    };
    const Case cases[] = {
        {"ASCII", "abc", "abc", true},
        {"two, three and four byte forms", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z", false},
        {"bytes that never occur", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd, false},
        {"overlong three byte form", "\xE0\x80\x80", fffd + fffd + fffd, false},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},
        {"truncated four byte form is one subpart", "\xF0\x9F\x98z", fffd + "z", false},
        {"truncated at the end", "a\xE2\x82", "a" + fffd, false},
        {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    }
}

TEST(Text, QuotesForTheLogWithEscapes) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t max_chars;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", 80, R"("")"},
        {"plain JSON", R"({"version":"1.2.3"})", 80, R"("{\"version\":\"1.2.3\"}")"},
        {"backslash", R"(a\b)", 80, R"("a\\b")"},
        {"tab, CR, LF, NUL", std::string("\t\r\n\0", 4), 80, R"("\t\r\n\0")"},
        {"other controls in hexadecimal", "\x01\x1b\x7f", 80, R"("\u{1}\u{1b}\u{7f}")"},
        {"C1 control", "\xC2\x85", 80, R"("\u{85}")"},
        {"combining acute accent after e", "e\xCC\x81", 80, R"("e\u{301}")"},
        {"enclosing combining mark", "1\xE2\x83\x9D", 80, R"("1\u{20dd}")"},
        {"spacing combining mark", "\xE0\xA4\x95\xE0\xA4\xBE", 80, "\"\xE0\xA4\x95\\u{93e}\""},
        {"format characters", "\xE2\x80\x8B\xEF\xBB\xBF", 80, R"("\u{200b}\u{feff}")"},
        {"no-break space is a separator",
         "a\xC2\xA0"
         "b",
         80, R"("a\u{a0}b")"},
        {"line separator", "\xE2\x80\xA8", 80, R"("\u{2028}")"},
        {"private use", "\xEE\x80\x80", 80, R"("\u{e000}")"},
        {"printable letters, symbols and the replacement character stay",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD", 80,
         "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
        {"space stays", "a b", 80, R"("a b")"},
        {"cut after max characters, not bytes", "\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\"\xC3\xA4\xC3\xB6\""},
        {"an escaped character counts once", "\n\n\nabc", 4, R"("\n\n\na")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_for_log(c.input, c.max_chars), c.expected);
    }
}

TEST(Text, LoggableQuotesOnlyTextsWithCharactersThatAreNotPrintable) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"0.2.0", "0.2.0"},
        {"https://dl.example/v/0.2.0/dunekit.exe?a=1&b=\"2\"",
         "https://dl.example/v/0.2.0/dunekit.exe?a=1&b=\"2\""},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
        {"", ""},
        {"0.2.0\n[1] forged", R"("0.2.0\n[1] forged")"},
        {"a\rb", R"("a\rb")"},
        {"a\x1b[2Jb", R"("a\u{1b}[2Jb")"},
        {"tab\there", R"("tab\there")"},
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {"line\xE2\x80\xA8separator", R"("line\u{2028}separator")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(dunekit::text::loggable(c.input), c.expected);
    }
}

TEST(Text, MasksThePasswordOfEveryAddress) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"https://user:secret@host/latest.json", "https://user:***@host/latest.json"},
        {"https://user@host/x", "https://user@host/x"},
        {"https://host/x?mail=a@b", "https://host/x?mail=a@b"},
        {"https://u:p@ss@host:8443", "https://u:***@host:8443"},
        {"https://u:p:q@host/x", "https://u:***@host/x"},  // the password holds a ':'
        {"http://a:b@h/x: status code 404 (redirected from https://c:d@h/y)",
         "http://a:***@h/x: status code 404 (redirected from https://c:***@h/y)"},
        {"https://:only-password@host/", "https://:***@host/"},
        {"no address here", "no address here"},
        {"https://", "https://"},
        {"", ""},
        {"mail@example.org x://host/", "mail@example.org x://host/"},
        {"x://u:p@h x://v:q@i", "x://u:***@h x://v:***@i"},
        {"x://a:b://c:d@h", "x://a:b://c:***@h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(dunekit::text::mask_passwords(c.input), c.expected);
    }
}

// An address may come from a file or a server answer of megabytes, and each '@' search once ran back to
// the start of the text for every "://" in it. The result is checked here; the cost is measured by
// bench/log_masking.cpp.
TEST(Text, MasksAfterManySchemeSeparators) {
    std::string prefix;
    for (int i = 0; i < 20000; ++i) prefix += "x://";
    EXPECT_EQ(dunekit::text::mask_passwords(prefix + "user@host https://u:p@h/"),
              prefix + "user@host https://u:***@h/");
}
