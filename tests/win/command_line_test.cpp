/*
 * Checks that arguments are quoted so that Windows splits the finished command line back into the
 * same arguments. One table serves both directions: the expected spelling of each argument, and
 * the round trip through the system's own parser.
 */
#include "os/win/command_line.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <vector>

#include "os/win/wide_text.hpp"

using dunekit::os::win::join_command_line;
using dunekit::os::win::narrow;
using dunekit::os::win::quote_argument;

namespace {

struct Case {
    const char* name;
    std::wstring argument;
    std::wstring quoted;
};

// Backslashes matter only in front of a quote, including the closing one. In a\"b the single
// backslash doubles and one more escapes the quote, which makes three.
const Case kCases[] = {
    {"plain word", L"start", L"start"},
    {"empty argument", L"", L"\"\""},
    {"blank", L"C:\\Spiele von J\u00fcrgen\\dunekit.exe", L"\"C:\\Spiele von J\u00fcrgen\\dunekit.exe\""},
    {"tab", L"a\tb", L"\"a\tb\""},
    {"line break", L"a\nb", L"\"a\nb\""},
    {"quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {"quote without blank", L"a\"b", L"\"a\\\"b\""},
    {"backslashes inside stay single", L"C:\\a b\\c", L"\"C:\\a b\\c\""},
    {"trailing backslash doubles before the closing quote", L"C:\\a b\\", L"\"C:\\a b\\\\\""},
    {"two trailing backslashes", L"a b\\\\", L"\"a b\\\\\\\\\""},
    {"backslashes before a quote double plus one", L"a\\\"b", L"\"a\\\\\\\"b\""},
    {"trailing backslash without blank stays as it is", L"C:\\folder\\", L"C:\\folder\\"},
    {"percent and caret are not special to the C runtime", L"100%^&x", L"100%^&x"},
    {"only a quote", L"\"", L"\"\\\"\""},
};

// How the system itself splits a command line into arguments (the rules of the C runtime).
std::vector<std::wstring> split_by_system(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    // An empty list differs from what the caller expects, so a failed split shows up as a failed
    // test.
    if (parts == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.emplace_back(parts[i]);
    ::LocalFree(parts);
    return arguments;
}

}  // namespace

TEST(CommandLine, QuotesEachArgumentByTheRulesOfTheCRuntime) {
    for (const Case& c : kCases) {
        EXPECT_EQ(narrow(quote_argument(c.argument)), narrow(c.quoted)) << c.name;
    }
}

TEST(CommandLine, TheSystemSplitsTheJoinedLineBackIntoTheSameArguments) {
    for (const Case& c : kCases) {
        // The program comes first because the system reads that position by simpler rules. The
        // word after the tested argument would be swallowed if a trailing backslash escaped the
        // closing quote.
        const std::vector<std::wstring> arguments{L"C:\\Programme\\tool.exe", c.argument, L"last"};
        EXPECT_EQ(split_by_system(join_command_line(arguments)), arguments) << c.name;
    }
}

TEST(CommandLine, TheSwapStartIsWrittenWithTheEmptyTitleAsTwoQuotes) {
    // start takes its first quoted argument as the window title; without the empty one, the quoted
    // path would become the title.
    const std::vector<std::wstring> arguments{L"cmd", L"/C",   L"start",
                                              L"",    L"/MIN", L"C:\\Spiele von X\\a.bat"};
    EXPECT_EQ(narrow(join_command_line(arguments)), R"(cmd /C start "" /MIN "C:\Spiele von X\a.bat")");
}
