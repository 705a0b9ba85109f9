// The GTK 3 + WebKitGTK backend of the shell: the event loop, the window "main" with its web view,
// the page's message handler and the host's events.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "os/posix/show_signal.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/compositing.hpp"
#include "shell/gtk/free_memory.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/x11.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_messages.hpp"
#include "shell/shell.hpp"

namespace dunekit::shell {
namespace gtk {
namespace {

// Used both as the detail of the signal and as the registered name. The two must stay equal, or
// the page's messages reach no callback.
constexpr const char* kHandlerName = "dunekit";

// Counts from an arbitrary start, so only differences between two trace lines mean anything.
long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the function on the main loop's thread: at once when already there, else queued to the loop.
void run_on_main(std::function<void()> function) {
    // The main thread owns the default context for as long as gtk_main runs, which tells its calls
    // apart from those of other threads. A call made from a loop callback therefore completes
    // before the caller goes on.
    if (g_main_context_is_owner(g_main_context_default())) {
        function();
        return;
    }
    // The function moves to the heap because the queued call outlives this frame. The last
    // argument deletes it when the source goes away, whether or not it ran.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(function)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's promise for one message, answered once with a reply envelope.
class PendingReply {
  public:
    // Takes references of its own on the reply and the script context, since the answer may be
    // sent long after the signal handler that received them has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(ref(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context_.get(), envelope.c_str());
        webkit_script_message_reply_return_value(reply_, value);  // does not take the value
        g_object_unref(value);
    }

  private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

// GTK and WebKit are touched on the main thread. Events, exit requests and command answers may
// come from other threads and get there through run_on_main; window() and state() make no such
// hop. Callbacks hold a bare pointer to this object, which stays valid because a loop that has run
// ends in _Exit, not in the destructor.
class GtkShellApp final : public App {
  public:
    GtkShellApp(const AppContext& context, Dispatcher dispatcher, SetupHook setup)
        : context_(context), dispatcher_(std::move(dispatcher)), setup_(std::move(setup)) {
        // Without a known executable path resource_dir_ stays empty, and the test hook script is
        // skipped.
        if (auto exe = os::executable_path(); exe && exe->has_parent_path())
            resource_dir_ = exe->parent_path();
    }

    // A returned string is an error from before the loop. Once the loop has ended, the process
    // ends here too.
    std::string run() {
        trace("main");
        if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
        trace("gtk-ready");
        g_set_prgname(context_.identity.identifier.c_str());
        g_set_application_name(context_.identity.product_name.c_str());
        // The window is created once the loop runs, as the first thing it does.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkShellApp*>(self)->on_loop_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        gtk_main();
        // _Exit runs no destructors or exit handlers, so a setup thread that is still busy never
        // sees this object torn down. Buffered output would be lost with it, hence the flush
        // first.
        std::fflush(nullptr);
        std::_Exit(exit_code_);
    }

    std::shared_ptr<Window> window(std::string_view label) override {
        // Null for any other label, before the window is made and after it is destroyed, so
        // callers have to check the result.
        if (label != context_.window.label || !main_ || !main_->alive()) return nullptr;
        return main_;
    }

    ManagedState& state() override { return state_; }

    void emit(std::string_view event, std::string payload_json) override {
        // The script and the trace text are built on the calling thread: `event` is only a view
        // and may be gone when the queued lambda runs. The payload is copied for the trace only
        // when tracing is on.
        run_on_main([this, script = event_script(event, payload_json),
                     traced = context_.trace_commands ? std::string(event) + " " + payload_json : ""] {
            trace("emit " + traced);
            // An event that comes before the window exists or after it has closed is dropped, not
            // kept for later.
            if (main_ && main_->alive() && main_->view())
                webkit_web_view_evaluate_javascript(main_->view(), script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
        });
    }

    void exit(int code) override {
        run_on_main([this, code] {
            // Stored before the loop is stopped, because run() reads it as soon as gtk_main
            // returns.
            exit_code_ = code;
            // Without a live window no destroy signal will come to end the loop, so it is stopped
            // directly.
            if (main_ && main_->alive())
                main_.reset();  // destroying the window ends the loop
            else
                gtk_main_quit();
        });
    }

    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }

  private:
    void trace(const std::string& what) const {
        if (context_.trace_commands)
            std::fprintf(stderr, "dunekit-trace %lld %s\n", monotonic_ms(), what.c_str());
    }

    // The window comes first, so the page already loads while the setup hook runs and the hook can
    // reach the window through window().
    void on_loop_ready() {
        if (auto created = create_main_window(); !created)
            os::fatal("setting up the application failed: " + created.error());
        // The hook waits for the network off the loop; the page's messages that arrive meanwhile wait in
        // order until its last step has run here.
        trace("setup-start");
        auto started = os::spawn_detached_thread("dunekit-setup", [this] {
            SetupFinish finish = setup_(*this);
            run_on_main([this, finish = std::move(finish)] {
                // The hook's last step, which may be empty, runs before any waiting message is
                // handled, so commands find what it has put in place.
                if (finish) finish(*this);
                trace("setup-done");
                // The flag is set in the same loop callback that empties the list. A message is
                // therefore either in the list or finds the flag set, and none is lost between the
                // two.
                setup_done_ = true;
                for (auto& [text, reply] : std::exchange(waiting_messages_, {})) handle_message(text, reply);
            });
        });
        if (!started) os::fatal("starting the setup thread failed: " + started.error());
    }

    // The order matters: scheme, message handler, test script, settings and signal handlers are
    // all in place before the load is asked for. An error returned here ends the start in
    // on_loop_ready.
    Status create_main_window() {
        const WindowConfig& config = context_.window;
        WebKitWebContext* web_context = webkit_web_context_get_default();
        register_page_scheme(web_context, context_.page);
        // One page from memory that never navigates: no cache of earlier pages or fetched resources to keep.
        webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Connected before the handler is registered, so no message can arrive unheard between the
        // two. The detail after "::" limits the callback to this handler's messages.
        g_signal_connect(content,
                         (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(&GtkShellApp::on_script_message), this);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                                    nullptr)) {
            // No view has taken the manager yet, so this reference is the one to drop.
            g_object_unref(content);
            return std::unexpected("cannot register the page's message handler");
        }
        add_test_hook_script(content);
        // Context and content manager can only be given at construction. The new view has a
        // floating reference, which the window's constructor takes over when it adds the view to
        // its container.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content, nullptr));
        g_object_unref(content);  // the view holds it
        if (!view) return std::unexpected("cannot create the web view");

        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, context_.trace_commands);
        // A colour that cannot be parsed leaves the engine's own background.
        GdkRGBA background{};
        if (gdk_rgba_parse(&background, config.background.c_str()))
            webkit_web_view_set_background_color(view, &background);
        // The page is the only document this view shows: dropped files or links never navigate it away.
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellApp::on_decide_policy), nullptr);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self_pointer) {
                             // The signal comes for several stages of one load; only the last one
                             // starts the wait for the memory sweep.
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             auto* self = static_cast<GtkShellApp*>(self_pointer);
                             self->trace("page-loaded");
                             self->free_memory_.window_changed();
                         }),
                         this);
        // The load is asked for first: it starts the web process, which takes the longest of the start, and
        // the window is made and shown meanwhile (8 ms on the way to it when they came first).
        trace("compositing " + choose_compositing(settings));
        // The path is appended as it stands and has to begin with "/": on_decide_policy admits
        // only addresses with a slash right after the origin.
        const std::string start = std::string(kPageOrigin) + config.start_path;
        webkit_web_view_load_uri(view, start.c_str());

        main_ = std::make_shared<GtkShellWindow>(config, view);
        // Emitted both when the user closes the window and when exit() destroys it, so both ways
        // lead out of gtk_main and into the end of run().
        g_signal_connect(main_->gtk_window(), "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
        // What the page's loading and each change of the window's size freed goes back once it is over.
        g_signal_connect(main_->gtk_window(), "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             // This event comes for moves as well as for resizes, and each one
                             // restarts the 1500 ms wait. FALSE lets the event's other handlers
                             // run.
                             static_cast<GtkShellApp*>(self)->free_memory_.window_changed();
                             return FALSE;
                         }),
                         this);
        if (config.visible) gtk_widget_show_all(GTK_WIDGET(main_->gtk_window()));
        // A second start of this install asks this one to show its window instead (os/install_lock.hpp).
        g_unix_signal_add(
            os::kShowSignal,
            +[](gpointer self_pointer) -> gboolean {
                // GLib calls this from the main loop and not from the signal handler itself, so
                // GTK may be used here.
                auto* self = static_cast<GtkShellApp*>(self_pointer);
                self->trace("show-asked");
                if (self->main_ && self->main_->alive()) bring_forward(self->main_->gtk_window());
                // Keeps the source installed, so later requests are answered as well.
                return G_SOURCE_CONTINUE;
            },
            this);
        // The window manager takes a later icon as well; decoding and scaling it took 3 ms of the start.
        set_window_icon();
        return {};
    }

    // Does nothing when no script is configured, the resource directory is unknown or the file
    // cannot be read.
    void add_test_hook_script(WebKitUserContentManager* content) const {
        if (context_.test_hook_script.empty() || !resource_dir_) return;
        const auto text = os::read_file(*resource_dir_ / context_.test_hook_script);
        if (!text) return;
        // Injected at document start, so it runs before the page's own scripts, and only in the
        // top frame.
        WebKitUserScript* script =
            webkit_user_script_new(text->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // The manager keeps its own reference, so the local one is released right after.
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        trace("test-hook-script");
    }

    // Needs main_ to be set, so it runs last in create_main_window. An icon that is missing or
    // cannot be decoded leaves the window without one and is no error.
    void set_window_icon() {
        const auto icon = serve_embedded(context_.page, context_.window.icon_path);
        if (!icon) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool loaded =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()),
                                    icon->bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
        // The full-size image belongs to the loader, so it is scaled before the loader is
        // released. The scaled copy is ours, and the window holds its own reference to it.
        if (GdkPixbuf* full = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
            GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
            gtk_window_set_icon(main_->gtk_window(), small);
            g_object_unref(small);
        }
        g_object_unref(loader);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // Responses are left to WebKit's default handling. The two remaining types, navigation and
        // new window, both carry a navigation action, which the cast below relies on.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri ? uri : "";
        // The added slash marks the end of the origin; without it, an address that continues the
        // origin with more letters would match too. A request for a new window is refused even for
        // the page's own addresses, and a missing address counts as empty and is refused.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            target.starts_with(std::string(kPageOrigin) + "/"))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_pointer) {
        auto* self = static_cast<GtkShellApp*>(self_pointer);
        // Checked first because the conversion would turn other values into text as well: a plain
        // object would arrive as "[object Object]".
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        if (!text) {
            pending->send(error_envelope("malformed message"));
            return TRUE;
        }
        // The whole message, as the page wrote it: the Windows tests replay the page's own sequences.
        if (self->context_.trace_commands) self->trace(std::string("page ") + text.get());
        // Before the setup has ended even window operations wait, so the page's messages are
        // handled in the order they were sent.
        if (self->setup_done_)
            self->handle_message(text.get(), pending);
        else
            self->waiting_messages_.emplace_back(text.get(), std::move(pending));
        // TRUE tells WebKit that the reply is taken care of here, even if it is sent later.
        return TRUE;
    }

    // Window operations run and are answered right here. Everything else goes to the dispatcher,
    // whose answer may come later and from another thread.
    void handle_message(const std::string& text, const std::shared_ptr<PendingReply>& reply) {
        auto message = parse_page_message(text);
        if (!message) {
            reply->send(error_envelope(message.error()));
            return;
        }
        if (message->kind == PageMessage::Kind::Window) {
            // main_ is null once exit() has released it. After the user has closed the window it
            // is still set, and the window's own methods report the closed state.
            const auto done =
                main_ ? run_page_window_operation(*main_, context_.page_window_operations, *message)
                      : Status(std::unexpected("window closed"));
            // A window operation yields no value, so the page gets a JSON null on success.
            std::string envelope = done ? ok_envelope("null") : error_envelope(done.error());
            if (context_.trace_commands) trace("answer-window " + message->name + " " + envelope);
            reply->send(envelope);
            return;
        }
        trace("arrive " + message->name);
        // The callback copies the name and shares the reply, since it can be called after this
        // function and its message are gone. The envelope is built on the answering thread; only
        // the trace and the send move to the main thread.
        Invocation invocation{message->name, std::move(message->args), *this,
                              [this, reply, name = message->name](Reply answer) {
                                  std::string envelope =
                                      answer ? ok_envelope(*answer) : error_envelope(answer.error());
                                  run_on_main([this, reply, name, envelope = std::move(envelope)] {
                                      trace("answer " + name + " " + envelope);
                                      reply->send(envelope);
                                  });
                              }};
        // False means that no command of this name was taken, and the error is sent here. A
        // dispatcher must not answer and then return false, or the promise would be answered
        // twice; if it returns true, it owes the answer.
        if (!dispatcher_(invocation))
            invocation.respond(std::unexpected(unknown_command_error(invocation.command)));
    }

    // Only a reference: the caller's context has to outlive the run.
    const AppContext& context_;
    Dispatcher dispatcher_;
    SetupHook setup_;
    ManagedState state_;
    // Null before create_main_window and after exit(). It stays set when the user closes the
    // window, so uses check alive() as well.
    std::shared_ptr<GtkShellWindow> main_;
    // Main thread only: messages that arrived before the setup had ended, in arrival order.
    bool setup_done_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<PendingReply>>> waiting_messages_;
    std::optional<std::filesystem::path> resource_dir_;
    FreeMemoryRelease free_memory_;
    // Stays 0 when the user closes the window without a call to exit().
    int exit_code_ = 0;
};

}  // namespace
}  // namespace gtk

// Blocks for the whole life of the application. The caller gets control back only when the display
// cannot be opened, so cleanup placed after this call does not run on a normal end.
std::string run(const AppContext& context, Dispatcher dispatcher, SetupHook setup) {
    gtk::GtkShellApp app(context, std::move(dispatcher), std::move(setup));
    return app.run();
}

}  // namespace dunekit::shell
