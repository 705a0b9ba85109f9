/*
 * Loads the program's own icon as a private copy, since LR_SHARED is not passed, so the returned
 * owner may free it with DestroyIcon.
 */
#include "shell/win/window_icon.hpp"

namespace dunekit::shell::win {

UniqueIcon load_window_icon() {
    const auto size_or_default = [](int metric) {
        const int size = ::GetSystemMetrics(metric);
        return size > 0 ? size : 32;
    };
    return UniqueIcon(static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kWindowIconGroup), IMAGE_ICON,
                     size_or_default(SM_CXICON), size_or_default(SM_CYICON), LR_DEFAULTCOLOR)));
}

}  // namespace dunekit::shell::win
