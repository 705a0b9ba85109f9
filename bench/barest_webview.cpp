// The barest floor for the launcher's start-up: a GTK window with a WebKitGTK view and nothing of the
// project linked in, loading a tiny inline page that posts one message, with the library's default
// settings, 900 x 540 and undecorated. Prints "dunekit-trace <monotonic ms> main" and "… arrive
// get_boot_state" as the launcher's test builds do, so one harness times both, and ends at that message.
//
//   dunekit_barest_webview            the plain message handler
//   dunekit_barest_webview --scheme   also registers a custom URI scheme (never asked), as the launcher
//                                     and the project's own floor do before their first page
//   dunekit_barest_webview --reply    the message handler with a reply, as the launcher's commands use

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void trace(const char* what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "dunekit-trace %lld %s\n", static_cast<long long>(ms), what);
    std::fflush(stderr);
}

constexpr const char* kInlinePage =
    "<!doctype html><html><body><script>window.webkit.messageHandlers.dunekit.postMessage("
    "JSON.stringify({kind:'command',command:'get_boot_state',args:{}}));</script></body></html>";

void arrived() {
    trace("arrive get_boot_state");
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    trace("main");
    bool scheme = false, reply = false;
    for (int i = 1; i < argc; ++i) {
        scheme = scheme || std::strcmp(argv[i], "--scheme") == 0;
        reply = reply || std::strcmp(argv[i], "--reply") == 0;
    }
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (scheme)
        webkit_web_context_register_uri_scheme(
            context, "dunekit-barest",
            +[](WebKitURISchemeRequest* request, gpointer) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing here");
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
            },
            nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (reply) {
        g_signal_connect(content, "script-message-with-reply-received::dunekit",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                        gpointer) -> gboolean {
                             arrived();
                             return TRUE;
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "dunekit", nullptr);
    } else {
        g_signal_connect(
            content, "script-message-received::dunekit",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { arrived(); }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "dunekit");
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "DuneKIT");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 540);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kInlinePage, nullptr);
    gtk_main();
    return 1;
}
