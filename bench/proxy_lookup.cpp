// The system's proxy lookup as a process of its own: GIO's default resolver, made and asked for each address
// given, as the launcher's update check asks it before its requests. curl never asks the desktop's settings,
// so the floor of the update check's benchmark adds this process to curl's and minisign's.
// usage: dunekit_proxy_lookup_bench URL...

#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: dunekit_proxy_lookup_bench URL...\n", stderr);
        return 2;
    }
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    for (int index = 1; index < argc; ++index) {
        GError* error = nullptr;
        gchar** proxies = g_proxy_resolver_lookup(resolver, argv[index], nullptr, &error);
        if (!proxies) {
            std::fprintf(stderr, "%s: %s\n", argv[index], error->message);
            g_error_free(error);
            return 1;
        }
        std::printf("%s %s\n", argv[index], proxies[0] ? proxies[0] : "");
        g_strfreev(proxies);
    }
    return 0;
}
