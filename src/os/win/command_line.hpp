#pragma once
// Windows passes a new process one command line, not a list of arguments; the started program's C
// runtime splits it again. These functions write a list so that it splits back into exactly the same
// arguments.

#include <span>
#include <string>
#include <string_view>

namespace dunekit::os::win {

// One argument: unchanged when it is not empty and holds no blank, tab, line break or double quote;
// otherwise in double quotes, with each double quote inside escaped by a backslash and the backslashes
// before a double quote (or before the closing quote) doubled.
std::wstring quote_argument(std::wstring_view argument);

// The arguments, each quoted, joined by single blanks.
std::wstring join_command_line(std::span<const std::wstring> arguments);

}  // namespace dunekit::os::win
