#include "http/curl/curl_library.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace dunekit::http {
namespace {

// The soname of the libcurl 7.x and 8.x ABI this client was written against.
constexpr const char* kSoname = "libcurl.so.4";

// How libcurl and the libraries it brings are bound. By default each of their twelve thousand symbol
// references is first looked up in every library the program already has (GTK and WebKitGTK bring 169):
// 14 ms on the way to the update check (5 ms in a process of its own). RTLD_DEEPBIND looks them up first
// in libcurl's own dependencies, where they are (4 ms); the libraries the program shares with libcurl are
// the same loaded files either way. A sanitizer's runtime must see every call through the global scope
// and refuses RTLD_DEEPBIND, so its builds keep the default.
#if defined(__has_feature)
#define DUNEKIT_HAS_FEATURE(name) __has_feature(name)
#else
#define DUNEKIT_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    DUNEKIT_HAS_FEATURE(address_sanitizer) || DUNEKIT_HAS_FEATURE(thread_sanitizer)
constexpr int kBinding = 0;
#else
constexpr int kBinding = RTLD_DEEPBIND;
#endif

std::string loader_error(const std::string& what) {
    const char* text = dlerror();
    return what + ": " + (text ? text : "unknown error");
}

std::expected<const CurlLibrary*, std::string> load() {
    // The handle is never closed: libcurl and the TLS library under it register exit handlers, and
    // unloading them while the process still runs would leave those pointing nowhere. Loaded once, the
    // library stays for the process's life, as a linked one would.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL | kBinding);
    if (!handle) return std::unexpected(loader_error("cannot load the HTTP library"));

    static CurlLibrary library{};
    bool missing = false;
    std::string missing_name;
    const auto bind = [&](auto& function, const char* name) {
        void* address = dlsym(handle, name);
        if (!address && !missing) {
            missing = true;
            missing_name = name;
        }
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
    };
    bind(library.easy_init, "curl_easy_init");
    bind(library.easy_cleanup, "curl_easy_cleanup");
    bind(library.easy_setopt, "curl_easy_setopt");
    bind(library.easy_getinfo, "curl_easy_getinfo");
    bind(library.easy_perform, "curl_easy_perform");
    bind(library.easy_strerror, "curl_easy_strerror");
    bind(library.url, "curl_url");
    bind(library.url_cleanup, "curl_url_cleanup");
    bind(library.url_set, "curl_url_set");
    bind(library.url_get, "curl_url_get");
    bind(library.url_strerror, "curl_url_strerror");
    bind(library.free, "curl_free");
    bind(library.slist_append, "curl_slist_append");
    bind(library.slist_free_all, "curl_slist_free_all");
    bind(library.version_info, "curl_version_info");
    if (missing) return std::unexpected(std::string(kSoname) + " has no " + missing_name);

    using GlobalInit = decltype(&curl_global_init);
    const auto global_init = reinterpret_cast<GlobalInit>(dlsym(handle, "curl_global_init"));
    if (!global_init) return std::unexpected(std::string(kSoname) + " has no curl_global_init");
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::unexpected(std::string("HTTP client initialisation failed"));
    return &library;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    // Thread-safe once: the first caller loads, the others wait for its result.
    static const std::expected<const CurlLibrary*, std::string> loaded = load();
    return loaded;
}

}  // namespace dunekit::http
