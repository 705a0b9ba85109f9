// The floor for the launcher's start-up: GTK and WebKitGTK alone, showing the same embedded page from
// memory through the same scheme in a window of the splash's size, and ending as soon as the page's first
// command arrives. Prints "dunekit-trace <monotonic ms> main" and "… arrive <command>" as the launcher's
// test builds do, so one harness times both.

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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
    char* text = jsc_value_to_string(value);
    const auto message = dunekit::shell::parse_page_message(text ? text : "");
    g_free(text);
    trace("arrive " + (message ? message->name : std::string("?")));
    std::_Exit(0);
}

}  // namespace

int main() {
    trace("main");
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
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 540);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, (std::string(dunekit::shell::gtk::kPageOrigin) + "/index.html").c_str());
    gtk_main();
    return 1;
}
