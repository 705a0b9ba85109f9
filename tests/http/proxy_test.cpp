// The system's proxy settings, as the desktop holds them: GIO's GNOME resolver over a settings backend in
// memory that each case writes (the environment below only picks them for this process, as a GNOME session
// would), and Debian's tinyproxy as the company's proxy. A PAC file is evaluated by GIO's PAC runner on the
// session bus that the test runs under (dbus-run-session, see CMakeLists.txt).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "test_server.hpp"
#include "tinyproxy_server.hpp"

namespace http = dunekit::http;
using dunekit::testing::RefusedPort;
using dunekit::testing::TestServer;
using dunekit::testing::TinyproxyServer;

namespace {

// Before anything asks GIO for its resolver, which it makes once per process.
const bool kGnomeDesktop = [] {
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    return true;
}();

constexpr http::Limits kLimits{
    .connect_timeout = std::chrono::seconds(5),
    .stall_timeout = std::chrono::seconds(10),
    .max_body_bytes = std::nullopt,
    .receive_buffer_bytes = std::nullopt,
    .overall_timeout = std::chrono::seconds(20),
    .minimum_rate = std::nullopt,
    .https_stays_https = false,
};

// The desktop's proxy settings ("org.gnome.system.proxy"), as its settings dialog writes them.
struct DesktopProxy {
    std::string mode = "none";  // "none", "manual" or "auto"
    int port = 0;               // of the http and https proxy on 127.0.0.1, for "manual"
    std::string autoconfig_url;
    std::vector<std::string> ignore_hosts;
};

void set_desktop_proxy(const DesktopProxy& desktop) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    std::vector<const char*> ignore;
    for (const auto& host : desktop.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    g_settings_set_strv(proxy, "ignore-hosts", ignore.data());
    g_settings_set_string(proxy, "autoconfig-url", desktop.autoconfig_url.c_str());
    for (const char* scheme : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        GSettings* settings = g_settings_new(scheme);
        g_settings_set_string(settings, "host", "127.0.0.1");
        g_settings_set_int(settings, "port", desktop.port);
        g_object_unref(settings);
    }
    g_settings_set_string(proxy, "mode", desktop.mode.c_str());
    g_object_unref(proxy);
    // The resolver hears of the change on the main context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

TEST(SystemProxy, RequestsGoWhereTheDesktopsProxySettingsSay) {
    TinyproxyServer proxy;
    RefusedPort refusing;
    std::mutex mutex;
    std::vector<std::string> vias;  // the Via header of each plain request the server saw
    TestServer plain;
    TestServer secure(TestServer::Tls::TrustedCertificate);
    for (TestServer* server : {&plain, &secure}) {
        server->routes().Get("/m", [&](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            vias.push_back(request.get_header_value("Via"));
            response.set_content("answer", "text/plain");
        });
        server->routes().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& response) {
            // The first proxy refuses: the next one of the list serves.
            response.set_content("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                     std::to_string(refusing.port()) +
                                     "; PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "; DIRECT\"; }",
                                 "application/x-ns-proxy-autoconfig");
        });
        server->start();
    }
    const std::string pac_url = plain.url("/proxy.pac");
    const bool session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;

    enum class Way { Direct, Proxy, Refused };
    struct Case {
        const char* name;
        DesktopProxy desktop;
        TestServer* server;
        Way way;
    };
    const Case cases[] = {
        {"no proxy on the desktop", {"none", proxy.port(), "", {}}, &plain, Way::Direct},
        {"a manual proxy, an http address", {"manual", proxy.port(), "", {}}, &plain, Way::Proxy},
        {"a manual proxy, an https address: tunnelled",
         {"manual", proxy.port(), "", {}},
         &secure,
         Way::Proxy},
        {"the desktop's exceptions name the host",
         {"manual", proxy.port(), "", {"127.0.0.1"}},
         &plain,
         Way::Direct},
        {"a proxy that refuses: no way around it", {"manual", refusing.port(), "", {}}, &plain, Way::Refused},
        {"a PAC file, its first proxy refusing", {"auto", 0, pac_url, {}}, &plain, Way::Proxy},
        {"a PAC file, an https address", {"auto", 0, pac_url, {}}, &secure, Way::Proxy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.desktop.mode == "auto" && !session_bus) {
            ADD_FAILURE() << "a PAC file needs the session bus: run under dbus-run-session";
            continue;
        }
        set_desktop_proxy(c.desktop);
        {
            const std::lock_guard lock(mutex);
            vias.clear();
        }
        const std::string log_before = proxy.log();
        const std::string url = c.server->url("/m");

        const auto response = http::get_all(url, kLimits);

        const std::string proxy_log = proxy.log().substr(log_before.size());
        const std::lock_guard lock(mutex);
        if (c.way == Way::Refused) {
            EXPECT_FALSE(response.has_value());
            if (!response) {
                EXPECT_EQ(response.error().stage, http::Stage::Request);
            }
            EXPECT_TRUE(vias.empty()) << "the server was asked directly";
            continue;
        }
        if (!response) {
            ADD_FAILURE() << response.error().message;
            continue;
        }
        EXPECT_EQ(response->body, "answer");
        if (vias.size() != 1) {
            ADD_FAILURE() << vias.size() << " requests";
            continue;
        }
        const bool tunnelled = c.server == &secure;
        if (c.way == Way::Direct) {
            EXPECT_EQ(vias[0], "");
            EXPECT_EQ(proxy_log.find(std::to_string(c.server->port())), std::string::npos) << proxy_log;
        } else if (tunnelled) {
            // The proxy sees only the tunnel's end: the address and port the client asked it to connect.
            EXPECT_NE(proxy_log.find("CONNECT 127.0.0.1:" + std::to_string(c.server->port())),
                      std::string::npos)
                << proxy_log;
        } else {
            EXPECT_NE(vias[0].find("tinyproxy"), std::string::npos) << vias[0];
        }
    }
}
