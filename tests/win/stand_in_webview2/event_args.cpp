/*
 * Implements the argument objects of five events: makers fill in what the event reports, and small
 * C functions in static tables let the program's handlers read it. Decisions travel the other way
 * through the same object, as put_Cancel and put_Handled store a value that can be read back once
 * the handlers have returned. Every object also goes into one list for the life of the process,
 * which report_leaks walks to find those with references left.
 */
#include "event_args.hpp"

#include "journal.hpp"

namespace stand_in {
namespace {

// Every event argument ever made, to find those the program kept.
std::vector<Object*> arguments;

// The caller frees the text, as WebView2 has it for its string results, so each call makes a new
// string.
HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    check_call(self, "get_Uri");
    *uri = task_string(self_of<NavigationArgs>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_cancel(ICoreWebView2NavigationStartingEventArgs* self,
                                                BOOL* cancel) {
    check_call(self, "get_Cancel");
    *cancel = self_of<NavigationArgs>(self)->cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    check_call(self, "put_Cancel");
    // The last handler to write this wins, as there is one value for all handlers of the event.
    self_of<NavigationArgs>(self)->cancel = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_user(ICoreWebView2NavigationStartingEventArgs* self, BOOL* user) {
    check_call(self, "get_IsUserInitiated");
    *user = self_of<NavigationArgs>(self)->user;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE new_window_get_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    check_call(self, "get_Uri");
    *uri = task_string(self_of<NewWindowArgs>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self,
                                                 BOOL handled) {
    check_call(self, "put_Handled");
    // Stored only; the getter below gives the same value back to a later handler of the same
    // event.
    self_of<NewWindowArgs>(self)->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(ICoreWebView2NewWindowRequestedEventArgs* self,
                                                 BOOL* handled) {
    check_call(self, "get_Handled");
    *handled = self_of<NewWindowArgs>(self)->handled;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE message_get_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
    check_call(self, "get_Source");
    *source = task_string(self_of<MessageArgs>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_get_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json) {
    check_call(self, "get_WebMessageAsJson");
    *json = task_string(self_of<MessageArgs>(self)->json);
    return S_OK;
}
// Works on the plain text and not on the JSON. A message made with is_string true, JSON "hi" in
// quotes and text hi gives hi here and the quoted form from get_WebMessageAsJson.
HRESULT STDMETHODCALLTYPE message_try_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) {
    check_call(self, "TryGetWebMessageAsString");
    auto* args = self_of<MessageArgs>(self);
    // As the reference says: a message that is no string fails with E_INVALIDARG.
    if (!args->is_string) {
        *text = nullptr;
        return E_INVALIDARG;
    }
    *text = task_string(args->text);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE process_failed_get_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    check_call(self, "get_ProcessFailedKind");
    *kind = self_of<ProcessFailedArgs>(self)->kind;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE exited_get_kind(ICoreWebView2BrowserProcessExitedEventArgs* self,
                                          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
    check_call(self, "get_BrowserProcessExitKind");
    *kind = self_of<ExitedArgs>(self)->kind;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE exited_get_id(ICoreWebView2BrowserProcessExitedEventArgs* self, UINT32* id) {
    check_call(self, "get_BrowserProcessId");
    *id = 4242;
    return S_OK;
}

}  // namespace

void note_argument(Object* args) {
    // Only the pointer is noted, without a reference, so that the list itself does not look like a
    // leak.
    arguments.push_back(args);
}

void report_leaks() {
    // Entries are not taken out when their count drops to zero, so an argument must stay allocated
    // after its last release. One still held twice gives the fields leak, its name and 2, and is
    // given again by a further report.
    for (const Object* args : arguments)
        if (args->references > 0) write_line({"leak", args->name, std::to_string(args->references)});
}

NavigationArgs* make_navigation_args(const std::wstring& uri, BOOL user) {
    // Built once, on the first navigation, and shared by all later ones; the objects rely on it
    // staying in place.
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
        t.get_Uri = &navigation_get_uri;
        t.get_Cancel = &navigation_get_cancel;
        t.put_Cancel = &navigation_put_cancel;
        t.get_IsUserInitiated = &navigation_get_user;
        return t;
    }();
    auto* args =
        make_args<NavigationArgs>(table, "navigation-args", IID_ICoreWebView2NavigationStartingEventArgs);
    args->uri = uri;
    // Cancel keeps its default of FALSE, so a navigation goes ahead unless a handler objects.
    args->user = user;
    return args;
}

NewWindowArgs* make_new_window_args(const std::wstring& uri) {
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        t.get_Uri = &new_window_get_uri;
        t.put_Handled = &new_window_put_handled;
        t.get_Handled = &new_window_get_handled;
        return t;
    }();
    auto* args =
        make_args<NewWindowArgs>(table, "new-window-args", IID_ICoreWebView2NewWindowRequestedEventArgs);
    args->uri = uri;
    return args;
}

// The source is wide already, while the JSON and the text come as UTF-8 from the script and are
// widened here. The JSON must be complete, quotes included, because it is passed on as it stands.
MessageArgs* make_message_args(const std::wstring& source, const std::string& json, bool is_string,
                               const std::string& text) {
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        t.get_Source = &message_get_source;
        t.get_WebMessageAsJson = &message_get_json;
        t.TryGetWebMessageAsString = &message_try_string;
        return t;
    }();
    auto* args =
        make_args<MessageArgs>(table, "web-message-args", IID_ICoreWebView2WebMessageReceivedEventArgs);
    args->source = source;
    args->json = widen(json);
    args->is_string = is_string;
    // Filled even when is_string is false, but message_try_string then does not show it.
    args->text = widen(text);
    return args;
}

ProcessFailedArgs* make_process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
        t.get_ProcessFailedKind = &process_failed_get_kind;
        return t;
    }();
    auto* args =
        make_args<ProcessFailedArgs>(table, "process-failed-args", IID_ICoreWebView2ProcessFailedEventArgs);
    args->kind = kind;
    return args;
}

// The kind tells an ordinary end from a failure; the handler reads it through exited_get_kind.
ExitedArgs* make_exited_args(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
        t.get_BrowserProcessExitKind = &exited_get_kind;
        t.get_BrowserProcessId = &exited_get_id;
        return t;
    }();
    auto* args =
        make_args<ExitedArgs>(table, "browser-exited-args", IID_ICoreWebView2BrowserProcessExitedEventArgs);
    args->kind = kind;
    return args;
}

}  // namespace stand_in
