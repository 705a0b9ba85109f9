#include "shell/win/ui_queue.hpp"

#include "shell/win/win32_window.hpp"

namespace dunekit::shell::win {

void UiQueue::run_on_ui(std::function<void()> function) {
    if (::GetCurrentThreadId() == ui_thread_) {
        function();
        return;
    }
    post(std::move(function));
}

void UiQueue::post(std::function<void()> function) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(function));
    }
    if (const HWND window = window_.load(); !window || !::PostMessageW(window, kRunQueuedMessage, 0, 0))
        ::PostThreadMessageW(ui_thread_, kRunQueuedMessage, 0, 0);
}

void UiQueue::run_due() {
    // Swapped out so the lock is free while the functions run; work queued meanwhile waits for the
    // next run_due().
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(queue_);
    }
    for (auto& function : due) function();
}

bool UiQueue::is_thread_wake(const MSG& message) {
    return message.hwnd == nullptr && message.message == kRunQueuedMessage;
}

}  // namespace dunekit::shell::win
