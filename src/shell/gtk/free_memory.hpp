#pragma once
// Gives the memory this process freed back to the system. glibc keeps freed heap memory for reuse and, each
// time a large block is freed, raises the size from which it maps blocks of their own (up to 32 MiB): after
// the start, the page's decoding and the window's growth, about 1.5 MiB of freed memory stayed with the
// settled launcher for good. One sweep once things are quiet gives it back; nothing changes for the
// allocations of each frame.

#include <glib.h>

namespace dunekit::shell::gtk {

// Once the window has stayed unchanged for a moment, hands freed heap memory back in one sweep; each
// change of the window's size starts the wait anew. Main thread only.
class FreeMemoryRelease {
  public:
    FreeMemoryRelease() = default;
    ~FreeMemoryRelease();
    FreeMemoryRelease(const FreeMemoryRelease&) = delete;
    FreeMemoryRelease& operator=(const FreeMemoryRelease&) = delete;

    void window_changed();

  private:
    guint timer_ = 0;
};

}  // namespace dunekit::shell::gtk
