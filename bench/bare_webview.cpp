// The floor for the launcher's start-up and memory: GTK and WebKitGTK alone, showing the same embedded page
// from memory through the same scheme in a window of the splash's size, and ending as soon as the page's
// first command arrives. Prints "dunekit-trace <monotonic ms> main" and "… arrive <command>" as the
// launcher's test builds do, so one harness times both.
//
//   dunekit_bare_webview                     the embedded page, ends at its first command
//   dunekit_bare_webview --inline            a tiny inline page that only posts that command: the floor
//                                            of the stack itself, without the page's own loading
//   dunekit_bare_webview --stay <W>x<H>      the embedded page in a window of that size, staying open
//                                            (the floor for the settled launcher's memory)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/embedded_page.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/page_messages.hpp"

namespace {

void trace(const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "dunekit-trace %lld %s\n", static_cast<long long>(ms), what.c_str());
    std::fflush(stderr);
}

// The tiny page: one command, sent as the launcher's page sends its first one.
constexpr const char* kInlinePage =
    "<!doctype html><html><body><script>window.webkit.messageHandlers.dunekit.postMessage("
    "JSON.stringify({kind:'command',command:'get_boot_state',args:{}}));</script></body></html>";

bool stays = false;  // set once in main, before the loop

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    const auto message = dunekit::shell::parse_page_message(text ? text : "");
    g_free(text);
    trace("arrive " + (message ? message->name : std::string("?")));
    if (!stays) std::_Exit(0);
    webkit_script_message_reply_ref(reply);  // never answered: the page waits for its boot state
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    trace("main");
    const std::string mode = argc > 1 ? argv[1] : "";
    int width = 900, height = 540;
    if (mode == "--stay" && argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) == 2) stays = true;
    gtk_init(nullptr, nullptr);
    static const dunekit::shell::EmbeddedPage page = dunekit::app::embedded_page();
    WebKitWebContext* context = webkit_web_context_get_default();
    dunekit::shell::gtk::register_page_scheme(context, page);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::dunekit", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "dunekit", nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "DuneKIT");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    if (mode == "--inline")
        webkit_web_view_load_html(view, kInlinePage, nullptr);
    else
        webkit_web_view_load_uri(view,
                                 (std::string(dunekit::shell::gtk::kPageOrigin) + "/index.html").c_str());
    gtk_main();
    return 1;
}
