#include "update/candidates.hpp"

#include <string_view>

namespace dunekit::update {

namespace {

// Whether the address's authority (between "://" and the path, query or fragment) holds a user part.
bool has_credentials(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const auto authority =
        url.substr(scheme_end + 3, url.find_first_of("/?#", scheme_end + 3) - scheme_end - 3);
    return authority.find('@') != std::string_view::npos;
}

constexpr std::string_view kSignatureSuffix = ".minisig";

}  // namespace

std::vector<std::string> signed_file_candidates(const std::string& url) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    std::vector<std::string> candidates{url};
    // Credentials never travel in clear: an address that carries them has no plain-http fallback.
    if (url.starts_with(kHttps) && !has_credentials(url))
        candidates.push_back(std::string(kHttp) + url.substr(kHttps.size()));
    else if (url.starts_with(kHttp))
        candidates.push_back(std::string(kHttps) + url.substr(kHttp.size()));
    return candidates;
}

std::string signature_address(std::string_view url) {
    const auto scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto path = url.find_first_of("/?#", authority);
    const auto path_end = url.find_first_of("?#", authority);
    std::string address(url.substr(0, path_end));
    // "https://h?q" has no path: the file it names is the root's.
    if (scheme_end != std::string_view::npos && (path == std::string_view::npos || url[path] != '/'))
        address += '/';
    address += kSignatureSuffix;
    if (path_end != std::string_view::npos) address += url.substr(path_end);
    return address;
}

}  // namespace dunekit::update
