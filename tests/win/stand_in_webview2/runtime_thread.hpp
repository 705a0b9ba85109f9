#pragma once
// The thread that created the stand-in runtime and its message loop, through which every callback
// arrives: queued to a message-only window, so never inside the call that caused it.

#include <functional>

namespace stand_in {

// Called by the first export: this thread becomes the runtime's thread.
void adopt_runtime_thread();
bool on_runtime_thread();
// Runs `work` on the runtime's thread from its message loop, after the current call has returned.
void later(std::function<void()> work);
// The same after about `milliseconds` (a thread timer of the loop).
void later_after(unsigned milliseconds, std::function<void()> work);

}  // namespace stand_in
