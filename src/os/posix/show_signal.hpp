#pragma once
// The signal with which a second start of an install asks the running launcher to show its window: sent
// by the install lock (install_lock.cpp) to the holder the lock file names, answered by the GTK shell. Only
// the same user (or root) can send it.

#include <signal.h>

namespace dunekit::os {

inline constexpr int kShowSignal = SIGUSR1;

}  // namespace dunekit::os
