/*
 * Turns deferred work into window messages: later() queues a function and posts one kRunLater, and
 * the window procedure runs one function per message, oldest first. Timers that fall due feed the
 * same queue. adopt_runtime_thread() has to come first, because messages are dispatched on the
 * thread that created the window.
 */
#include "runtime_thread.hpp"

#include <windows.h>

#include <deque>
#include <map>

namespace stand_in {
namespace {

constexpr UINT kRunLater = WM_APP + 0x57;

DWORD runtime_thread = 0;
HWND queue_window = nullptr;
std::deque<std::function<void()>> queue;

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunLater) return ::DefWindowProcW(window, message, wparam, lparam);
    if (queue.empty()) return 0;
    // Taken off the queue before it runs, since the work may itself call later() or pump messages
    // and re-enter this procedure.
    auto work = std::move(queue.front());
    queue.pop_front();
    work();
    return 0;
}

std::map<UINT_PTR, std::function<void()>> timers;

// A thread timer repeats until it is killed, so the first tick ends it and its work runs once.
void CALLBACK timer_due(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    auto found = timers.find(timer);
    if (found == timers.end()) return;
    auto work = std::move(found->second);
    timers.erase(found);
    later(std::move(work));
}

}  // namespace

void adopt_runtime_thread() {
    if (runtime_thread) return;
    runtime_thread = ::GetCurrentThreadId();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = queue_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"StandInWebView2Queue";
    ::RegisterClassW(&window_class);
    queue_window = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     window_class.hInstance, nullptr);
}

bool on_runtime_thread() {
    return ::GetCurrentThreadId() == runtime_thread;
}

void later(std::function<void()> work) {
    queue.push_back(std::move(work));
    ::PostMessageW(queue_window, kRunLater, 0, 0);
}

void later_after(unsigned milliseconds, std::function<void()> work) {
    if (const UINT_PTR timer = ::SetTimer(nullptr, 0, milliseconds, timer_due))
        timers[timer] = std::move(work);
}

}  // namespace stand_in
