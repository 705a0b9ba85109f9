/*
 * Checks the batch script that swaps a new executable into place, and how it is launched, by
 * comparing text and values only: nothing here runs cmd or touches a file. The paths from
 * swap_paths go into swap_process, which passes them on as environment variables, and the script
 * text refers to them by those variables' names alone. The script tests therefore look for exact
 * lines, and the process tests for the exact values behind the names. The last tests cover the
 * path length limit and the layout of the environment block.
 */
#include "os/win/swap_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "os/win/command_line.hpp"
#include "os/win/wide_text.hpp"

namespace fs = std::filesystem;
using namespace dunekit::os::win;

namespace {

// The CR LF is dropped from each line, and one at the very end adds no empty line: "a\r\nb\r\n"
// gives "a" and "b", as start then equals the size. So lines.back() is the script's last command.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));  // not ended by CR LF: caught by the caller
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Names are compared with regard to case. An absent one yields a marker that equals no expected
// path, so the comparison fails with readable text.
std::wstring value_of(const ProcessStart& start, std::wstring_view name) {
    for (const auto& [key, value] : start.extra_environment) {
        if (key == name) return value;
    }
    return L"<missing>";
}

}  // namespace

TEST(SwapScript, IsAsciiWithEveryLineEndedByCrLf) {
    const std::string text = swap_script_text();
    // Where char is signed, bytes from 128 up are negative and fail the first half; where it is
    // unsigned, they fail the second.
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return c > 0 && c < 127; }));
    ASSERT_TRUE(text.ends_with("\r\n"));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
}

TEST(SwapScript, NamesNoPathAndReadsEveryVariableWithDelayedExpansionOnly) {
    const std::string text = swap_script_text();
    EXPECT_NE(text.find("setlocal EnableExtensions EnableDelayedExpansion"), std::string::npos);
    // cmd expands percent variables before it splits a line into commands, so an & in a folder's
    // name could end the command early. Values read as !name! are put in after that step.
    EXPECT_EQ(text.find('%'), std::string::npos) << "percent expansion would parse the value again";
    EXPECT_EQ(text.find(":\\"), std::string::npos);
    for (const std::wstring_view variable :
         {kExecutableVariable, kOldVariable, kUpdateVariable, kScriptVariable})
        EXPECT_NE(text.find("\"!" + narrow(variable) + "!\""), std::string::npos) << narrow(variable);
}

TEST(SwapScript, RenamesAsideMovesInRestoresAndStartsWhatIsInPlace) {
    const auto lines = lines_of(swap_script_text());
    // Only a whole line matches, so the plain move is not confused with one behind an "if". A
    // missing line fails here and yields lines.size(), and the test goes on.
    const auto at = [&](std::string_view wanted) {
        const auto found = std::ranges::find(lines, wanted);
        EXPECT_NE(found, lines.end()) << wanted;
        return found - lines.begin();
    };
    const auto rename_aside = at(R"(move /y "!DUNEKIT_EXE!" "!DUNEKIT_EXE_OLD!" >nul 2>nul)");
    const auto move_in = at(R"(move /y "!DUNEKIT_UPDATE_FILE!" "!DUNEKIT_EXE!" >nul 2>nul)");
    const auto restore =
        at(R"(if not exist "!DUNEKIT_EXE!" move /y "!DUNEKIT_EXE_OLD!" "!DUNEKIT_EXE!" >nul 2>nul)");
    const auto start = at(R"(start "" "!DUNEKIT_EXE!")");
    EXPECT_LT(rename_aside, move_in);
    // Directly after the move, so that no other line can run while the executable's path may be
    // empty.
    EXPECT_EQ(restore, move_in + 1);
    EXPECT_LT(restore, start);
    // Nothing deletes the executable's path itself.
    for (const auto& line : lines)
        EXPECT_FALSE(line.starts_with("del") && line.find("\"!DUNEKIT_EXE!\"") != std::string::npos) << line;
    // cmd reads a batch file line by line as it runs, so once the script has deleted itself no
    // further line can be read: the exit has to stand on the same line.
    EXPECT_EQ(lines.back(), R"(del /f /q "!DUNEKIT_SWAP_SCRIPT!" >nul 2>nul & exit)");
}

TEST(SwapScript, DeletesTheOldExecutableOnlyWhileOneStandsInItsPlace) {
    // When both moves fail, the old file is the only copy of the program left.
    int deletions = 0;
    for (const auto& line : lines_of(swap_script_text(std::chrono::seconds(60)))) {
        // Searched anywhere in the line, since a guarded deletion begins with "if exist" and not
        // with "del".
        if (line.find("del ") == std::string::npos || line.find("!DUNEKIT_EXE_OLD!") == std::string::npos)
            continue;
        SCOPED_TRACE(line);
        ++deletions;
        EXPECT_TRUE(line.starts_with("if exist \"!DUNEKIT_EXE!\" ")) << "an unguarded deletion";
    }
    // The stale file of an earlier run, the old file after an untried swap, and after a trial has ended.
    EXPECT_EQ(deletions, 3);
}

TEST(SwapScript, TheWaitIsBounded) {
    const auto lines = lines_of(swap_script_text());
    // The limit in seconds is written into the comparison: 120 by default, 3 for seconds(3) below.
    EXPECT_NE(std::ranges::find(lines, "if !waited! geq 120 goto start"), lines.end());
    EXPECT_NE(std::ranges::find(lines, "timeout /t 1 /nobreak >nul"), lines.end());
    const auto short_wait = lines_of(swap_script_text(std::chrono::seconds(3)));
    EXPECT_NE(std::ranges::find(short_wait, "if !waited! geq 3 goto start"), short_wait.end());
}

TEST(SwapScript, PathsLieBesideTheExecutableWhateverItsName) {
    const SwapPaths paths = swap_paths(LR"(D:\Spiele\J\u00fcrgen\launcher-2.exe)",
                                       LR"(D:\Spiele\J\u00fcrgen\dunekit_update.exe)");
    EXPECT_EQ(paths.executable, fs::path(LR"(D:\Spiele\J\u00fcrgen\launcher-2.exe)"));
    // Only the folder follows the executable; the file name is fixed, so launcher-2.exe still
    // becomes dunekit.exe.old.
    EXPECT_EQ(paths.old_executable, fs::path(LR"(D:\Spiele\J\u00fcrgen\dunekit.exe.old)"));
    EXPECT_EQ(paths.script, fs::path(LR"(D:\Spiele\J\u00fcrgen\dunekit_apply_update.bat)"));
    EXPECT_EQ(paths.update_file, fs::path(LR"(D:\Spiele\J\u00fcrgen\dunekit_update.exe)"));
}

TEST(SwapScript, TheInterpreterGetsNoPathOnItsCommandLineAndEveryPathInItsEnvironment) {
    // On cmd's command line %PATH% would be replaced by the variable's value, so this folder shows
    // up any path that slips in there.
    const SwapPaths paths =
        swap_paths(LR"(C:\Spiele 100%\%PATH%\dunekit.exe)", LR"(C:\Spiele 100%\%PATH%\dunekit_update.exe)");
    const ProcessStart start = swap_process(paths, LR"(C:\Windows\system32)");

    EXPECT_EQ(start.program, fs::path(LR"(C:\Windows\system32\cmd.exe)"));
    // The empty quotes are the window title, which start takes from a first quoted argument. The
    // bare script name is found through the working folder.
    EXPECT_EQ(narrow(join_command_line(start.arguments)), R"(cmd /C start "" /MIN dunekit_apply_update.bat)");
    EXPECT_EQ(start.working_folder, fs::path(LR"(C:\Spiele 100%\%PATH%)"));
    EXPECT_EQ(value_of(start, L"DUNEKIT_EXE"), LR"(C:\Spiele 100%\%PATH%\dunekit.exe)");
    EXPECT_EQ(value_of(start, L"DUNEKIT_EXE_OLD"), LR"(C:\Spiele 100%\%PATH%\dunekit.exe.old)");
    EXPECT_EQ(value_of(start, L"DUNEKIT_UPDATE_FILE"), LR"(C:\Spiele 100%\%PATH%\dunekit_update.exe)");
    EXPECT_EQ(value_of(start, L"DUNEKIT_SWAP_SCRIPT"), LR"(C:\Spiele 100%\%PATH%\dunekit_apply_update.bat)");
    EXPECT_EQ(value_of(start, L"DUNEKIT_TRIAL"), LR"(C:\Spiele 100%\%PATH%\dunekit_trial.txt)");
    EXPECT_EQ(value_of(start, L"DUNEKIT_TRIAL_WATCH"), LR"(C:\Spiele 100%\%PATH%\dunekit_trial_watch.exe)");
}

TEST(SwapScript, AFolderOnANetworkShareIsNamedInFullSinceCmdCannotWorkThere) {
    const SwapPaths paths =
        swap_paths(LR"(\\server\spiele\dunekit.exe)", LR"(\\server\spiele\dunekit_update.exe)");
    const ProcessStart start = swap_process(paths, LR"(C:\Windows\system32)");
    // cmd does not accept a \\server path as its current folder, so a bare script name would not
    // be found.
    EXPECT_EQ(start.arguments.back(), LR"(\\server\spiele\dunekit_apply_update.bat)");
    EXPECT_TRUE(start.working_folder.empty());
}

// cmd finds no path over kCmdPathLimit characters: the swap goes ahead only while every path it hands cmd
// fits, the longest being the script's; else the user is told what to do.
TEST(SwapScript, EveryPathMustFitCmdsLimitOrTheUpdateIsRefusedWithWhatToDo) {
    // The leading separator counts too: 25 characters in all, which leaves kCmdPathLimit - 25 for
    // the folder.
    const std::wstring script = L"\\dunekit_apply_update.bat";
    struct Case {
        const char* name;
        std::wstring folder;
        bool fits;
    };
    const std::wstring local = LR"(C:\Spiele von Jürgen\)";
    const std::wstring share = LR"(\\server\spiele\)";
    const auto of_length = [](std::wstring start, std::size_t length) {
        while (start.size() < length) start += L'x';
        return start;
    };
    const Case cases[] = {
        {"short", local + L"DuneKIT", true},
        {"the script's path at the limit", of_length(local, kCmdPathLimit - script.size()), true},
        {"one past it", of_length(local, kCmdPathLimit - script.size() + 1), false},
        {"a share past it", of_length(share, kCmdPathLimit), false},
    };
    for (const Case& c : cases) {
        const fs::path folder(c.folder);
        const auto checked =
            check_paths_for_cmd(swap_paths(folder / L"dunekit.exe", folder / L"dunekit_update.exe"));
        EXPECT_EQ(checked.has_value(), c.fits) << c.name;
        if (c.fits) continue;
        // Both numbers in the message are about the folder, not the script's path.
        EXPECT_TRUE(checked.error().starts_with(
            "Das Update kann in diesem Ordner nicht eingespielt werden: sein Pfad "
            "ist zu lang (" +
            std::to_string(c.folder.size()) + " Zeichen, h\u00f6chstens " +
            std::to_string(kCmdPathLimit - script.size()) + ")"))
            << c.name << ": " << checked.error();
        EXPECT_NE(checked.error().find("k\u00fcrzerem Pfad"), std::string::npos) << c.name;
    }
}

TEST(EnvironmentBlock, ReplacesNamesWithoutRegardToCaseSortsAndEndsWithTwoNuls) {
    // "=C:" is itself a name that begins with "=", so the separator is the second "=". It sorts
    // first because "=" comes before the letters.
    const std::vector<std::wstring> inherited{L"Path=C:\\bin", L"=C:=C:\\work", L"dunekit_exe=stale",
                                              L"ALPHA=1"};
    const std::vector<EnvironmentEntry> extra{{L"DUNEKIT_EXE", L"C:\\J\u00fcrgen\\dunekit.exe"}};
    // The NULs are appended one by one, since a string built from a literal would stop at the
    // first NUL inside it.
    const std::wstring expected = std::wstring(L"=C:=C:\\work") + L'\0' + L"ALPHA=1" + L'\0' +
                                  L"DUNEKIT_EXE=C:\\J\u00fcrgen\\dunekit.exe" + L'\0' + L"Path=C:\\bin" +
                                  L'\0' + L'\0';
    EXPECT_EQ(environment_block(inherited, extra), expected);
}

TEST(EnvironmentBlock, AnEmptyBlockStillHasItsTwoNuls) {
    EXPECT_EQ(environment_block({}, {}), std::wstring(2, L'\0'));
}
