/*
 * Yields the path of an address inside the page's own origin, otherwise nothing.
 */
#include "shell/win/page_origin.hpp"

namespace dunekit::shell::win {

std::optional<std::string> page_path(std::string_view address) {
    if (!address.starts_with(kPageOrigin)) return std::nullopt;
    std::string_view rest = address.substr(kPageOrigin.size());
    // "https://dunekit.invalid.example/" or ":8080/" is another origin.
    if (!rest.starts_with('/')) return std::nullopt;
    // Cuts at whichever mark comes first: a rest of "/a.js?v=1#top" returns "/a.js".
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    return std::string(rest);
}

}  // namespace dunekit::shell::win
