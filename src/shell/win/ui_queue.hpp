#pragma once
// Work that other threads hand to the UI thread (events, answers, the exit): queued here, and the UI
// thread woken with kRunQueuedMessage. Through the window while one is attached, since a thread message
// is lost in the system's modal loops (a window drag, a message box); to the thread once it is gone.

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace dunekit::shell::win {

class UiQueue {
  public:
    // The calling thread is the UI thread.
    UiQueue() : ui_thread_(::GetCurrentThreadId()) {}

    void attach(HWND window) { window_.store(window); }
    void detach() { window_.store(nullptr); }

    // Runs the function at once on the UI thread, else queues it and wakes the UI thread.
    void run_on_ui(std::function<void()> function);
    // Queues the function and wakes the UI thread, also when called there: it runs from the loop, after
    // the caller (a web view handler, say) has returned.
    void post(std::function<void()> function);
    // Runs what is queued, in order. UI thread only.
    void run_due();
    // Whether the message loop took a wake-up addressed to the thread rather than the window.
    static bool is_thread_wake(const MSG& message);

  private:
    const DWORD ui_thread_;
    std::atomic<HWND> window_{nullptr};
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

}  // namespace dunekit::shell::win
