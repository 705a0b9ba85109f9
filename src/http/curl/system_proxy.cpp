#include "http/curl/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string_view>

namespace dunekit::http {

namespace {

struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// A proxy address of GIO in libcurl's words; nothing for one libcurl cannot speak.
std::optional<std::string> for_curl(std::string_view proxy) {
    if (proxy == "direct://") return std::string();
    for (const std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5h://"}) {
        if (proxy.starts_with(scheme)) return std::string(proxy);
    }
    // GIO's SOCKS 5 and "any SOCKS" resolve the host name on the proxy's side.
    for (const std::string_view scheme : {"socks5://", "socks://"}) {
        if (proxy.starts_with(scheme)) return "socks5h://" + std::string(proxy.substr(scheme.size()));
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> system_proxies(const std::string& url) {
    // The default resolver is made once and kept by GIO; it is safe to use from any thread.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GError* raw_error = nullptr;
    const std::unique_ptr<gchar*, StrvFree> found(
        resolver ? g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error) : nullptr);
    const std::unique_ptr<GError, ErrorFree> error(raw_error);
    std::vector<std::string> proxies;
    if (found) {
        for (gchar** proxy = found.get(); *proxy != nullptr; ++proxy) {
            if (auto usable = for_curl(*proxy)) proxies.push_back(std::move(*usable));
        }
    }
    if (proxies.empty()) proxies.emplace_back();
    return proxies;
}

}  // namespace dunekit::http
