// Work handed to the UI thread from other threads runs there, in order: through the window while it
// lives, also while the UI thread sits in a modal loop (a message box here, a window drag in use), and
// through the thread once the window is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "shell/win/ui_queue.hpp"
#include "shell/win/win32_window.hpp"

namespace shell = dunekit::shell;
using shell::win::UiQueue;
using shell::win::Win32Window;

namespace {

constexpr const wchar_t* kBoxTitle = L"dunekit ui queue test";

shell::WindowConfig small_window() {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "DuneKIT";
    config.width = 320;
    config.height = 200;
    config.visible = true;
    return config;
}

Win32Window::Events waking(UiQueue& queue) {
    Win32Window::Events events;
    events.run_queued = [&queue] { queue.run_due(); };
    return events;
}

// Runs the loop as the shell does until `done` holds or a bound that only a hung test reaches.
template <class Predicate>
bool loop_until(UiQueue& queue, Predicate done) {
    for (int round = 0; round < 1000 && !done(); ++round) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (UiQueue::is_thread_wake(message)) {
                queue.run_due();
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (!done()) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return done();
}

// Posted on the UI thread itself (the program's end, asked for inside a web view handler), the work waits
// until the caller has returned to the loop.
TEST(UiQueue, WorkPostedOnTheUiThreadRunsOnlyFromTheLoop) {
    UiQueue queue;
    auto window = Win32Window::create(small_window(), nullptr, waking(queue));
    ASSERT_TRUE(window.has_value()) << window.error();
    queue.attach((*window)->hwnd());
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    ran.push_back(0);
    EXPECT_EQ(ran, std::vector<int>{0});
    ASSERT_TRUE(loop_until(queue, [&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(UiQueue, WorkFromOtherThreadsRunsOnTheUiThreadInOrderWhileTheWindowLivesAndAfter) {
    UiQueue queue;
    auto window = Win32Window::create(small_window(), nullptr, waking(queue));
    ASSERT_TRUE(window.has_value()) << window.error();
    queue.attach((*window)->hwnd());
    const DWORD ui_thread = ::GetCurrentThreadId();

    std::vector<int> ran;
    std::atomic<bool> off_thread{false};
    std::thread([&] {
        for (int i = 1; i <= 3; ++i)
            queue.run_on_ui([&, i] {
                if (::GetCurrentThreadId() != ui_thread) off_thread = true;
                ran.push_back(i);
            });
    }).join();
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(loop_until(queue, [&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    // On the UI thread itself it runs at once.
    queue.run_on_ui([&] { ran.push_back(4); });
    EXPECT_EQ(ran.size(), 4u);

    // The window gone, the thread is woken instead.
    queue.detach();
    window->reset();
    std::thread([&] { queue.run_on_ui([&] { ran.push_back(5); }); }).join();
    ASSERT_TRUE(loop_until(queue, [&] { return ran.size() == 5; }));
    EXPECT_EQ(ran.back(), 5);
    EXPECT_FALSE(off_thread);
}

TEST(UiQueue, WorkRunsWhileTheUiThreadIsInAModalLoop) {
    UiQueue queue;
    auto window = Win32Window::create(small_window(), nullptr, waking(queue));
    ASSERT_TRUE(window.has_value()) << window.error();
    queue.attach((*window)->hwnd());

    std::atomic<bool> ran_in_box{false};
    std::atomic<bool> box_closed_by_work{false};
    std::thread helper([&] {
        HWND box = nullptr;
        for (int tries = 0; tries < 1000 && !box; ++tries) {
            box = ::FindWindowW(L"#32770", kBoxTitle);
            if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!box) return;
        // The work itself ends the box: if it never runs inside the modal loop, the box stays open until
        // the helper gives up below and the test fails instead of hanging.
        queue.run_on_ui([&, box] {
            ran_in_box = true;
            box_closed_by_work = true;
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        for (int tries = 0; tries < 1000 && !box_closed_by_work; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!box_closed_by_work) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ::MessageBoxW((*window)->hwnd(), L"waiting", kBoxTitle, MB_OK);
    helper.join();
    EXPECT_TRUE(ran_in_box) << "the work waited for the modal loop to end";
}

}  // namespace
