#pragma once
// The window icon of the Windows shell: icon group 32512 of the program's own resources.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace dunekit::shell::win {

inline constexpr int kWindowIconGroup = 32512;

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The icon at the system's standard icon size (32 x 32 when the system reports no positive size), or
// nothing when the program carries no such icon.
UniqueIcon load_window_icon();

}  // namespace dunekit::shell::win
