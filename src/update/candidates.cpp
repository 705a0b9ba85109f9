#include "update/candidates.hpp"

#include <algorithm>
#include <optional>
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

// The address without its scheme ("https://" or "http://"); nothing for another scheme.
std::optional<std::string_view> without_scheme(std::string_view url) {
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) return url.substr(scheme.size());
    }
    return std::nullopt;
}

// What follows the site's base ("linux/version/..."), or the address's server when it lies elsewhere.
std::optional<std::string_view> rest_of_address(std::string_view url, std::string_view site_base) {
    const auto address = without_scheme(url);
    if (!address) return std::nullopt;
    if (const auto base = without_scheme(site_base)) {
        std::string_view folder = *base;
        while (folder.ends_with('/')) folder.remove_suffix(1);
        if (!folder.empty() && address->starts_with(folder) && address->size() > folder.size() &&
            (*address)[folder.size()] == '/')
            return address->substr(folder.size() + 1);
    }
    const auto path = address->find_first_of("/?#");
    if (path == std::string_view::npos) return std::string_view();
    return address->substr((*address)[path] == '/' ? path + 1 : path);
}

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

std::vector<std::string> mirror_addresses(const std::string& url, const std::vector<std::string>& mirrors,
                                          std::string_view site_base) {
    std::vector<std::string> addresses;
    const auto rest = rest_of_address(url, site_base);
    if (!rest) return addresses;
    for (std::string_view base : mirrors) {
        while (base.ends_with('/')) base.remove_suffix(1);
        std::string address = std::string(base) + "/" + std::string(*rest);
        if (address != url && std::ranges::find(addresses, address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

}  // namespace dunekit::update
