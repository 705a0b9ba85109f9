#pragma once
// Work for the UI thread after a delay, from its message loop (a thread timer): the bounded retries of
// the web view's start and the bounded wait for its end. UI thread only.

#include <functional>

namespace dunekit::shell::win {

// Runs `work` once on the UI thread after about `milliseconds`.
void run_after(unsigned milliseconds, std::function<void()> work);

}  // namespace dunekit::shell::win
