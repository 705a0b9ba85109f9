#include "os/win/long_path.hpp"

#include <windows.h>

namespace dunekit::os::win {

std::wstring api_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const bool absolute = path.is_absolute() || text.starts_with(LR"(\\)");  // a share, too
    if (text.size() < MAX_PATH || !absolute || text.starts_with(LR"(\\?\)")) return text;
    // The share's two leading backslashes would be folded into one by the normalisation.
    if (text.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" +
               std::filesystem::path(text.substr(2)).lexically_normal().make_preferred().native();
    return LR"(\\?\)" + path.lexically_normal().make_preferred().native();
}

}  // namespace dunekit::os::win
