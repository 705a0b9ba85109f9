#pragma once
// The stand-in runtime's two files beside it: the script it follows (read once) and the transcript of
// what the program asked of it, one tab-separated line per call or event, written through at once so
// that a test reads it while the program runs.

#include <windows.h>

#include <filesystem>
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

// "stand_in_webview2.script" beside the DLL; an absent file is an empty script.
Script read_script();

// Appends `fields` joined by tabs as one line to "stand_in_webview2.transcript".
void write_line(std::initializer_list<std::string_view> fields);

}  // namespace stand_in
