#pragma once
// Bytes appended to a copy of the stand-in launcher to make it the "new version" (Windows ignores data
// after an executable's last section).

#include <string_view>

namespace dunekit::testing {

inline constexpr std::string_view kNewVersionMark = "\nDUNEKIT-STAND-IN-NEW-VERSION\n";

}  // namespace dunekit::testing
