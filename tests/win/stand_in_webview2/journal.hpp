#pragma once
// The stand-in runtime's two files beside it: the script it follows (read once per start) and the
// transcript of what the program asked of it, one tab-separated line per call or event, written through
// at once so that a test reads it while the program runs. Several starts in one folder (an update and
// the version it starts) share the transcript; each start's lines follow its own "start" line.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);

// The folder of the stand-in DLL (and of the program it is loaded into).
std::filesystem::path own_folder();

struct Step {
    std::string verb;
    std::string rest;  // the line after the verb and one blank
};

struct Script {
    std::vector<Step> lines;
    // The first line with this verb, or none.
    const Step* option(std::string_view verb) const;
    bool has(std::string_view verb) const { return option(verb) != nullptr; }
};

// Notes this start in the transcript ("start <n> <process id>", n counting from 1 in this folder) and
// gives its number.
int begin_start();

// "stand_in_webview2.<start>.script" beside the DLL when there is one (the script of that start only),
// else "stand_in_webview2.script"; an absent file is an empty script.
Script read_script(int start);

// The steps of the file `name` beside the DLL, or none while there is no such file.
std::optional<std::vector<Step>> read_steps(const std::string& name);

// Appends `fields` joined by tabs as one line to "stand_in_webview2.transcript".
void write_line(std::initializer_list<std::string_view> fields);

}  // namespace stand_in
