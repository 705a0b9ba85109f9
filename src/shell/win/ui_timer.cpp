#include "shell/win/ui_timer.hpp"

#include <windows.h>

#include <map>

namespace dunekit::shell::win {
namespace {

std::map<UINT_PTR, std::function<void()>>& waiting() {
    static std::map<UINT_PTR, std::function<void()>> timers;
    return timers;
}

void CALLBACK timer_due(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    auto found = waiting().find(timer);
    if (found == waiting().end()) return;
    auto work = std::move(found->second);
    waiting().erase(found);
    work();
}

}  // namespace

void run_after(unsigned milliseconds, std::function<void()> work) {
    if (const UINT_PTR timer = ::SetTimer(nullptr, 0, milliseconds, timer_due))
        waiting()[timer] = std::move(work);
}

}  // namespace dunekit::shell::win
