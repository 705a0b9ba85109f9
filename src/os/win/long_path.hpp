#pragma once
// Paths for the wide-character file APIs. Without the long-path setting of the system (which needs an
// entry in the application manifest and a policy), those APIs refuse paths of MAX_PATH characters or
// more unless they carry the "\\?\" prefix, which in turn switches off all normalisation.

#include <filesystem>
#include <string>

namespace dunekit::os::win {

// The path as the file APIs should get it: unchanged when short or relative; an absolute long path
// normalised (backslashes, no "." or ".." parts) and prefixed with "\\?\" ("\\?\UNC\" for a share).
std::wstring api_path(const std::filesystem::path& path);

}  // namespace dunekit::os::win
