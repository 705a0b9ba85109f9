/*
 * Plays the browser's side of a web view: it logs the program's calls and fires events at the
 * handlers the program registered. Navigate and Reload only queue load(), which asks the
 * navigation handlers, opens a new document generation and fetches its URI through request(). The
 * first document that loads starts the script's steps. Executed scripts and posted strings go into
 * the shared Runtime, whose lists load() empties for each new document, and each of them calls
 * resume_if_waiting().
 */
#include "web_view.hpp"

#include "event_args.hpp"
#include "journal.hpp"
#include "page_steps.hpp"
#include "runtime_state.hpp"
#include "web_resources.hpp"

namespace stand_in {
namespace {

bool filtered(const WebView& view, const std::wstring& uri) {
    for (const auto& filter : view.filters) {
        const auto star = filter.find(L'*');
        if (star == std::wstring::npos ? uri == filter : uri.compare(0, star, filter, 0, star) == 0)
            return true;
    }
    return false;
}

void write_bytes(const std::string& file, const std::string& bytes) {
    // CREATE_ALWAYS replaces a file left by an earlier run, so old bytes never trail behind a
    // shorter response.
    if (HANDLE out = ::CreateFileW((own_folder() / widen(file)).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(out);
    }
}

WebView* self_view(const void* self, const char* method) {
    check_call(self, method);
    return self_of<WebView>(self);
}

HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    auto* view = self_view(self, "get_Settings");
    // The caller receives a reference of its own; the view keeps the one it has held since
    // make_view().
    ++view->settings->references;
    *settings = as<ICoreWebView2Settings>(view->settings);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_get_source(ICoreWebView2* self, LPWSTR* uri) {
    *uri = task_string(self_view(self, "get_Source")->source);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    auto* view = self_view(self, "Navigate");
    write_line({"navigate", narrow(uri)});
    // The URI is copied because the caller's buffer need not outlive this call. The load runs from
    // the message loop, so Navigate returns S_OK even when a handler later cancels the navigation.
    later([view, target = std::wstring(uri)] { load(view, target, FALSE, "program"); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_reload(ICoreWebView2* self) {
    auto* view = self_view(self, "Reload");
    write_line({"reload"});
    // The source is read when the queued work runs, not here. A Reload right after a Navigate
    // therefore reloads the newly navigated page, provided that navigation was allowed.
    later([view] { load(view, view->source, FALSE, "reload"); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
view_add_document_script(ICoreWebView2* self, LPCWSTR script,
                         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    auto* view = self_view(self, "AddScriptToExecuteOnDocumentCreated");
    view->document_scripts.emplace_back(script);
    write_line({"document-script", std::to_string(view->document_scripts.size())});
    if (done)
        complete_later(done, [id = view->document_scripts.size()](auto* handler) {
            deliver(handler, S_OK, std::to_wstring(id).c_str());
        });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_execute_script(ICoreWebView2* self, LPCWSTR script,
                                              ICoreWebView2ExecuteScriptCompletedHandler* done) {
    auto* view = self_view(self, "ExecuteScript");
    const std::string text = narrow(script);
    // The generation ties the script to the document that was current at the call, so the
    // transcript shows whether it came before or after a load.
    write_line({"script", std::to_string(view->generation), text});
    runtime().scripts.push_back(text);
    // The script text is recorded but not executed here, so the completion reports the JSON value
    // null for every script.
    if (done) complete_later(done, [](auto* handler) { deliver(handler, S_OK, L"null"); });
    resume_if_waiting();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_post_string(ICoreWebView2* self, LPCWSTR message) {
    auto* view = self_view(self, "PostWebMessageAsString");
    const std::string text = narrow(message);
    write_line({"answer", std::to_string(view->generation), text});
    runtime().answers.push_back(text);
    // Comes after the push, so that steps resumed by this call find the new answer in the list.
    resume_if_waiting();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* self, LPCWSTR uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    auto* view = self_view(self, "AddWebResourceRequestedFilter");
    view->filters.emplace_back(uri);
    // The context is only written to the transcript; filtered() compares URIs alone.
    write_line({"filter", narrow(uri), std::to_string(static_cast<int>(context))});
    return S_OK;
}

// Event gives the method names, and member selects the handler list in WebView that both methods
// work on. An event added here also needs its slots in make_view() and a line in clear_handlers().
#define STAND_IN_EVENT(Event, Handler, member)                                                         \
    HRESULT STDMETHODCALLTYPE view_add_##Event(ICoreWebView2* self, Handler* handler,                  \
                                               EventRegistrationToken* token) {                        \
        return self_view(self, "add_" #Event)->member.add(handler, token);                             \
    }                                                                                                  \
    HRESULT STDMETHODCALLTYPE view_remove_##Event(ICoreWebView2* self, EventRegistrationToken token) { \
        return self_view(self, "remove_" #Event)->member.remove(token);                                \
    }
STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested)
STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested)
STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_received)
STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
#undef STAND_IN_EVENT

}  // namespace

ICoreWebView2* face(WebView* view) {
    return as<ICoreWebView2>(view);
}

WebView* make_view() {
    static const ICoreWebView2Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Vtbl>();
        t.get_Settings = &view_get_settings;
        t.get_Source = &view_get_source;
        t.Navigate = &view_navigate;
        t.Reload = &view_reload;
        t.AddScriptToExecuteOnDocumentCreated = &view_add_document_script;
        t.ExecuteScript = &view_execute_script;
        t.PostWebMessageAsString = &view_post_string;
        t.AddWebResourceRequestedFilter = &view_add_filter;
#define STAND_IN_SLOTS(Event)          \
    t.add_##Event = &view_add_##Event; \
    t.remove_##Event = &view_remove_##Event;
        STAND_IN_SLOTS(WebResourceRequested)
        STAND_IN_SLOTS(NavigationStarting)
        STAND_IN_SLOTS(NewWindowRequested)
        STAND_IN_SLOTS(WebMessageReceived)
        STAND_IN_SLOTS(ProcessFailed)
#undef STAND_IN_SLOTS
        return t;
    }();
    auto* view = make_object<WebView>(table, "web-view", {IID_ICoreWebView2});
    // Each view gets its own settings object, so a change made through one view does not show in
    // another.
    view->settings = make_settings();
    return view;
}

// Empties the handler lists of all the events generated above, so a later fire on this view finds
// none of the program's handlers.
void clear_handlers(WebView* view) {
    view->resource_requested.clear();
    view->navigation_starting.clear();
    view->new_window_requested.clear();
    view->message_received.clear();
    view->process_failed.clear();
}

void request(WebView* view, const std::wstring& uri) {
    // A URI that no filter matches raises no event: it is noted as network traffic and nothing is
    // fetched.
    if (!filtered(*view, uri)) {
        write_line({"network", narrow(uri)});
        return;
    }
    ResourceArgs* args = make_resource_args(uri);
    Request* request = args->request;
    view->resource_requested.fire(face(view), as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    // Read directly after the handlers have been called, so a handler has to put its response
    // before it returns to be seen here.
    Response* response = args->response;
    if (!response) {
        write_line({"response", narrow(uri), "none"});
    } else {
        // The counter belongs to the Runtime and is not reset per document: the first response
        // goes to response-1.bin, and numbering continues across reloads.
        const std::string file = "response-" + std::to_string(++runtime().responses) + ".bin";
        write_bytes(file, read_content(*response));
        write_line(
            {"response", narrow(uri), std::to_string(response->status), narrow(response->headers), file});
    }
    release(args);
    if (args->response && args->references == 0) release(args->response);
    release(request);
}

// The handlers are asked before any state changes. A cancelled navigation leaves the source,
// generation, answers and scripts of the current document as they were, and leaves only its
// transcript line.
void load(WebView* view, const std::wstring& uri, BOOL user, const char* cause) {
    auto* args = make_navigation_args(uri, user);
    view->navigation_starting.fire(face(view), as<ICoreWebView2NavigationStartingEventArgs>(args));
    // Copied out first, because releasing the arguments may free them.
    const bool cancelled = args->cancel;
    release(args);
    write_line({"navigation", cause, narrow(uri), cancelled ? "cancelled" : "allowed"});
    if (cancelled) return;
    view->source = uri;
    // A successful load also revives a page that process_failed() had marked as dead.
    view->page_alive = true;
    ++view->generation;
    // Emptied before request() fires its event, so whatever a handler sends from there already
    // counts for the new document.
    runtime().answers.clear();
    runtime().scripts.clear();
    write_line({"document", std::to_string(view->generation), narrow(uri),
                std::to_string(view->document_scripts.size())});
    request(view, uri);
    ++runtime().documents;
    // The steps start once per program, with the first document that was not cancelled, and the
    // settings are logged at that moment. Running them through later() lets this load finish
    // first. Later documents only resume steps that wait.
    if (!runtime().steps_started) {
        runtime().steps_started = true;
        log_effective_settings(*view->settings);
        later(run_steps);
    } else {
        resume_if_waiting();
    }
}

void post_message(WebView* view, const std::wstring& source, const std::string& json, bool is_string,
                  const std::string& text) {
    auto* args = make_message_args(source, json, is_string, text);
    view->message_received.fire(face(view), as<ICoreWebView2WebMessageReceivedEventArgs>(args));
    release(args);
}

void new_window(WebView* view, const std::wstring& uri) {
    auto* args = make_new_window_args(uri);
    view->new_window_requested.fire(face(view), as<ICoreWebView2NewWindowRequestedEventArgs>(args));
    // The outcome is read while the arguments are still held. "opened" is just a transcript entry:
    // no second view is created.
    write_line({"new-window", narrow(uri), args->handled ? "handled" : "opened"});
    release(args);
}

void process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* args = make_process_failed_args(kind);
    // An unresponsive renderer still has its page, so only the other kinds mark it as dead. The
    // flag is set before the handlers run, and it stays false until a later load() is allowed.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) view->page_alive = false;
    view->process_failed.fire(face(view), as<ICoreWebView2ProcessFailedEventArgs>(args));
    release(args);
}

}  // namespace stand_in
