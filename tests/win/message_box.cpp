/*
 * Inspects the windows of a given process through Win32 calls. One search finds a visible dialog
 * by its class and owner and collects its texts; the other climbs the z-order from such a window,
 * looking for one of the same process that overlaps it. Both answers are snapshots, so a caller
 * waiting for a box has to ask again.
 */
#include "message_box.hpp"

namespace dunekit::testing {
namespace {

std::wstring text_of(HWND hwnd) {
    wchar_t text[2048] = {};
    ::GetWindowTextW(hwnd, text, 2048);
    return text;
}

DWORD process_of(HWND hwnd) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    return owner;
}

}  // namespace

std::optional<MessageBoxSeen> find_message_box(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{pid};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            wchar_t class_name[64] = {};
            ::GetClassNameW(hwnd, class_name, 64);
            if (process_of(hwnd) == s.pid && std::wstring_view(class_name) == L"#32770" &&
                ::IsWindowVisible(hwnd)) {
                s.found = hwnd;
                // FALSE stops the enumeration, so the first match is the one kept.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return std::nullopt;
    MessageBoxSeen box{search.found, text_of(search.found), {}};
    ::EnumChildWindows(
        search.found,
        [](HWND child, LPARAM data) -> BOOL {
            reinterpret_cast<MessageBoxSeen*>(data)->texts.push_back(text_of(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    return box;
}

bool covered_by_own_window(HWND box, DWORD pid) {
    RECT box_area{};
    ::GetWindowRect(box, &box_area);
    // Windows above the box in the z-order, nearest first.
    for (HWND above = ::GetWindow(box, GW_HWNDPREV); above; above = ::GetWindow(above, GW_HWNDPREV)) {
        RECT area{}, overlap{};
        ::GetWindowRect(above, &area);
        // Rectangles that merely touch have an empty intersection, for which IntersectRect returns
        // FALSE, so only a shared area counts as covering.
        if (process_of(above) == pid && ::IsWindowVisible(above) &&
            ::IntersectRect(&overlap, &area, &box_area))
            return true;
    }
    return false;
}

}  // namespace dunekit::testing
