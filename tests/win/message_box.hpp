#pragma once
// The message box (dialog class "#32770") that a program under test shows, seen from the test.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace dunekit::testing {

struct MessageBoxSeen {
    HWND hwnd = nullptr;
    std::wstring title;
    std::vector<std::wstring> texts;  // of its child windows: the message, the button
};

// The visible message box of process `pid`, once it is shown.
std::optional<MessageBoxSeen> find_message_box(DWORD pid);

// Whether a visible window of process `pid` other than `box` lies above it on the screen.
bool covered_by_own_window(HWND box, DWORD pid);

}  // namespace dunekit::testing
