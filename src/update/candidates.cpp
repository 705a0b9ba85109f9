#include "update/candidates.hpp"

#include <string_view>

namespace dunekit::update {

std::vector<std::string> scheme_fallback_candidates(const std::string& url) {
    constexpr std::string_view kHttp = "http://";
    std::vector<std::string> candidates{url};
    if (url.starts_with(kHttp)) candidates.push_back("https://" + url.substr(kHttp.size()));
    return candidates;
}

std::vector<std::string> download_candidates(const std::string& url) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    std::vector<std::string> candidates{url};
    if (url.starts_with(kHttps))
        candidates.push_back(std::string(kHttp) + url.substr(kHttps.size()));
    else if (url.starts_with(kHttp))
        candidates.push_back(std::string(kHttps) + url.substr(kHttp.size()));
    return candidates;
}

}  // namespace dunekit::update
