// The floor for the launcher's start-up and memory: GTK and WebKitGTK alone, showing the same embedded page
// from memory through the same scheme in a window of the splash's size, and ending as soon as the page's
// first command arrives. Prints "dunekit-trace <monotonic ms> main" and "… arrive <command>" as the
// launcher's test builds do, so one harness times both.
//
//   dunekit_bare_webview                     the embedded page, ends at its first command
//   dunekit_bare_webview --inline            a tiny inline page that only posts that command: the floor
//                                            of the stack itself, without the page's own loading
//   dunekit_bare_webview --stay <W>x<H>      the embedded page in a window of that size, staying open, its
//                                            first command never answered (the floor for the settled
//                                            launcher's memory: the page loaded, its first screen blank)
//   dunekit_bare_webview --screen <W>x<H>    the same, but the boot state and the splash's end answered as
//                                            in a normal start, every other command with null: the page
//                                            goes on to the launcher screen (the floor of the same screen)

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

bool stays = false;    // set once in main, before the loop
bool answers = false;  // likewise

// What a normal start answers: the splash, no update.
std::string answer_to(const std::string& command) {
    if (command == "get_boot_state") return R"({"mode":"splash","version":"0.0.0","manifest":null})";
    return "null";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    const auto message = dunekit::shell::parse_page_message(text ? text : "");
    g_free(text);
    const std::string name = message ? message->name : std::string("?");
    trace("arrive " + name);
    if (!stays) std::_Exit(0);
    if (!answers) {
        webkit_script_message_reply_ref(reply);  // never answered: the page waits for its boot state
        return TRUE;
    }
    JSCValue* envelope = jsc_value_new_string(jsc_value_get_context(value),
                                              dunekit::shell::ok_envelope(answer_to(name)).c_str());
    webkit_script_message_reply_return_value(reply, envelope);
    g_object_unref(envelope);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    trace("main");
    const std::string mode = argc > 1 ? argv[1] : "";
    int width = 900, height = 540;
    if ((mode == "--stay" || mode == "--screen") && argc > 2 &&
        std::sscanf(argv[2], "%dx%d", &width, &height) == 2) {
        stays = true;
        answers = mode == "--screen";
    }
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
