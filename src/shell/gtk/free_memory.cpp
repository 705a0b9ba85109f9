#include "shell/gtk/free_memory.hpp"

#include <malloc.h>

namespace dunekit::shell::gtk {
namespace {

// Long enough for the web view's repaint at the new size to be over.
constexpr guint kSettledMs = 1500;

}  // namespace

FreeMemoryRelease::~FreeMemoryRelease() {
    if (timer_) g_source_remove(timer_);
}

void FreeMemoryRelease::window_changed() {
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add_full(
        G_PRIORITY_LOW, kSettledMs,
        [](gpointer self) -> gboolean {
            static_cast<FreeMemoryRelease*>(self)->timer_ = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

}  // namespace dunekit::shell::gtk
