#include "os/win/long_path.hpp"

#include <windows.h>

namespace dunekit::os::win {

std::wstring api_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.size() < MAX_PATH || !path.is_absolute() || text.starts_with(LR"(\\?\)")) return text;
    std::wstring normal = path.lexically_normal().make_preferred().native();
    if (normal.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + normal.substr(2);
    return LR"(\\?\)" + normal;
}

}  // namespace dunekit::os::win
