// A stand-in for the WebView2 runtime and its loader, for the Windows tests only: the two exports of the
// loader, and the environment, controller, web view, settings and event arguments that the shell uses.
// Instead of a browser it follows a script (journal.hpp): the page's requests, navigations, messages and
// process failures, one step per turn of the message loop, and it writes down what the program did.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "com_object.hpp"
#include "journal.hpp"
#include "runtime_thread.hpp"

namespace stand_in {
namespace {

// Formats an HRESULT for the transcript as 0x and eight upper-case digits: S_OK becomes 0x00000000
// and E_FAIL 0x80004005. Ten characters and the closing null fit the buffer.
std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

// "<hresult> [times [after]]" of an injected failure: `times` creations fail with it, after `after` that
// succeed.
struct Failure {
    HRESULT result = S_OK;
    int times = 0;
    int after = 0;
    // Gives the result of the next creation and uses it up. The successes counted in `after` go
    // first, then `times` failures, then S_OK for good. With times 2 and after 1 the calls give
    // S_OK, failure, failure, S_OK.
    HRESULT take() {
        if (after > 0) {
            --after;
            return S_OK;
        }
        if (times <= 0) return S_OK;
        --times;
        return result;
    }
};

// How deep the stand-in is inside the program's handlers: some calls must not come from there.
int handler_depth = 0;

// Parses the option's text from left to right, each number starting where the one before it
// stopped. "80004005 2 1" gives that result with times 2 and after 1, and "80004005" alone gives
// times 1 and after 0. A script without the option gives the default Failure, which lets every
// creation succeed.
Failure failure_of(const Script& script, std::string_view verb) {
    const Step* step = script.option(verb);
    if (!step) return {};
    char* end = nullptr;
    // Parsed as unsigned, since failure codes have the top bit set and would not fit a signed
    // 32-bit long; the cast then gives the negative value that FAILED tests for.
    const auto result = static_cast<HRESULT>(std::strtoul(step->rest.c_str(), &end, 16));
    char* after = nullptr;
    // `end` is at the closing null when nothing follows the code, which means one failure. `after`
    // is then still null, so the next line must test the pointer before reading through it.
    const long times = end && *end ? std::strtol(end, &after, 10) : 1;
    return {result, static_cast<int>(times), after && *after ? std::atoi(after) : 0};
}

// Registered handlers of one event, each held with a reference until it is removed.
template <class Handler>
struct Handlers {
    std::vector<std::pair<INT64, Handler*>> list;
    // Starts at 1 and only grows, so a token is not given out twice and a zeroed
    // EventRegistrationToken matches no handler.
    INT64 next = 1;

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        // The list's own reference, given back by remove or clear. Without it the program could
        // release the handler after registering it and leave a dead pointer here.
        handler->lpVtbl->AddRef(handler);
        token->value = next;
        list.emplace_back(next++, handler);
        return S_OK;
    }
    // An unknown or already removed token changes nothing and still succeeds.
    HRESULT remove(EventRegistrationToken token) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->first == token.value) {
                it->second->lpVtbl->Release(it->second);
                list.erase(it);
                // Tokens are unique and erase has made `it` invalid, so the loop must not go on.
                break;
            }
        return S_OK;
    }
    // Calls the handlers one after another, in the order of registration, and returns when all are
    // done. Callers rely on this: they read what the handlers set in the event arguments straight
    // afterwards.
    template <class... Args>
    void fire(Args... args) {
        // Handlers may add or remove registrations while they run, which would upset a loop over
        // `list` itself. One added during this call is first called at the next event.
        const auto copy = list;
        for (const auto& [token, handler] : copy) {
            // Keeps the handler alive through its own Invoke, even when it removes itself or
            // closes the controller and the list's reference goes away.
            handler->lpVtbl->AddRef(handler);
            // Lets controller_close tell that it was called from inside a handler. It is a counter
            // because handlers can nest, for example when one runs a message loop of its own; a
            // flag would be cleared by the inner call while the outer handler still runs.
            ++handler_depth;
            handler->lpVtbl->Invoke(handler, args...);
            --handler_depth;
            handler->lpVtbl->Release(handler);
        }
    }
    // Used on closing to give back the reference of every registration. `next` is kept, so a token
    // from before cannot match a handler registered later.
    void clear() {
        for (const auto& [token, handler] : list) handler->lpVtbl->Release(handler);
        list.clear();
    }
};

struct Environment;
struct Controller;
struct WebView;

// Every event argument ever made, to find those the program kept.
std::vector<Object*> arguments;

// Makes the object and notes it at once, so that none can miss the leak report. Web-resource
// requests come through here as well, by way of make_args.
template <class T>
T* make_argument() {
    auto* made = new T();
    arguments.push_back(made);
    return made;
}

// The state of the whole stand-in: one program, one runtime.
struct Runtime {
    // Filled once by start(); run_steps later inserts the lines of "steps-from" files into it.
    Script script;
    Failure environment_failure;
    Failure controller_failure;
    size_t next_step = 0;
    bool steps_started = false;
    // True only while run_steps has stopped at an unsatisfied wait step and no further run is
    // queued.
    bool waiting = false;
    // Counts over all views of the process, unlike WebView::generation, which begins anew with
    // each view.
    int documents = 0;
    int responses = 0;
    std::vector<std::string> answers;  // of the current document
    std::vector<std::string> scripts;  // of the current document
    WebView* view = nullptr;           // the one showing the page
};

Runtime& runtime() {
    static Runtime state;
    return state;
}

void run_steps();

// The flag is cleared before queueing, because an answer and a script in the same turn both come
// here and only the first may queue run_steps. Two queued runs would play the steps in two
// interleaved chains.
void resume_if_waiting() {
    if (!runtime().waiting) return;
    runtime().waiting = false;
    later(run_steps);
}

// ---- settings ----

struct Settings : Object {
    // Everything starts switched on, so a setting the program leaves alone shows as true among the
    // "effective" lines. The keys must equal the names that STAND_IN_SETTING turns into strings,
    // because get_setting and put_setting look them up by that text.
    std::map<std::string, BOOL> values{
        {"IsScriptEnabled", TRUE},
        {"IsWebMessageEnabled", TRUE},
        {"AreDefaultScriptDialogsEnabled", TRUE},
        {"IsStatusBarEnabled", TRUE},
        {"AreDevToolsEnabled", TRUE},
        {"AreDefaultContextMenusEnabled", TRUE},
        {"AreHostObjectsAllowed", TRUE},
        {"IsZoomControlEnabled", TRUE},
        {"IsBuiltInErrorPageEnabled", TRUE},
        {"AreBrowserAcceleratorKeysEnabled", TRUE},
    };
};

HRESULT get_setting(ICoreWebView2Settings3* self, const char* name, BOOL* value) {
    check_call(self, name);
    if (!value) return E_POINTER;
    *value = self_of<Settings>(self)->values[name];
    return S_OK;
}

HRESULT put_setting(ICoreWebView2Settings3* self, const char* name, BOOL value) {
    check_call(self, name);
    self_of<Settings>(self)->values[name] = value;
    write_line({"setting", name, value ? "true" : "false"});
    return S_OK;
}

// Makes the getter and setter of one setting. STAND_IN_SETTING(IsScriptEnabled) defines
// get_IsScriptEnabled and put_IsScriptEnabled, and #Name passes "IsScriptEnabled" on as the key.
#define STAND_IN_SETTING(Name)                                                        \
    HRESULT STDMETHODCALLTYPE get_##Name(ICoreWebView2Settings3* self, BOOL* value) { \
        return get_setting(self, #Name, value);                                       \
    }                                                                                 \
    HRESULT STDMETHODCALLTYPE put_##Name(ICoreWebView2Settings3* self, BOOL value) {  \
        return put_setting(self, #Name, value);                                       \
    }
// A setting needs an entry in three places: here, in the map of Settings and in the slots of
// make_settings.
STAND_IN_SETTING(IsScriptEnabled)
STAND_IN_SETTING(IsWebMessageEnabled)
STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
STAND_IN_SETTING(IsStatusBarEnabled)
STAND_IN_SETTING(AreDevToolsEnabled)
STAND_IN_SETTING(AreDefaultContextMenusEnabled)
STAND_IN_SETTING(AreHostObjectsAllowed)
STAND_IN_SETTING(IsZoomControlEnabled)
STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SETTING

Settings* make_settings() {
    // Built on first use and shared by all settings objects. It must be static, since each object
    // keeps only its address.
    static const ICoreWebView2Settings3Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Settings3Vtbl>();
// One table of the third interface serves the older two as well, because each newer interface
// begins with the slots of the one before it.
#define STAND_IN_SLOTS(Name)    \
    t.get_##Name = &get_##Name; \
    t.put_##Name = &put_##Name;
        STAND_IN_SLOTS(IsScriptEnabled)
        STAND_IN_SLOTS(IsWebMessageEnabled)
        STAND_IN_SLOTS(AreDefaultScriptDialogsEnabled)
        STAND_IN_SLOTS(IsStatusBarEnabled)
        STAND_IN_SLOTS(AreDevToolsEnabled)
        STAND_IN_SLOTS(AreDefaultContextMenusEnabled)
        STAND_IN_SLOTS(AreHostObjectsAllowed)
        STAND_IN_SLOTS(IsZoomControlEnabled)
        STAND_IN_SLOTS(IsBuiltInErrorPageEnabled)
        STAND_IN_SLOTS(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SLOTS
        return t;
    }();
    auto* settings = new Settings();
    settings->vtable = &table;
    settings->name = "settings";
    settings->interfaces = {IID_ICoreWebView2Settings};
    // A runtime older than the third settings interface answers only the first two, or only the first.
    if (!runtime().script.has("no-settings3"))
        settings->interfaces.insert(settings->interfaces.end(),
                                    {IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3});
    return settings;
}

// ---- web resources ----

struct Request : Object {
    std::wstring uri;
};

// The caller frees the string, as with the text results of WebView2 in general, so a new one is
// made for every call.
HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    check_call(self, "get_Uri");
    *uri = task_string(self_of<Request>(self)->uri);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE request_get_method(ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
    check_call(self, "get_Method");
    *method = task_string(L"GET");
    return S_OK;
}

struct Response : Object {
    // Holds one reference, taken in environment_create_response; null for a response without a
    // body.
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
};

HRESULT STDMETHODCALLTYPE response_get_status(ICoreWebView2WebResourceResponse* self, int* status) {
    check_call(self, "get_StatusCode");
    *status = self_of<Response>(self)->status;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE response_get_content(ICoreWebView2WebResourceResponse* self, IStream** content) {
    check_call(self, "get_Content");
    *content = self_of<Response>(self)->content;
    // An interface pointer handed out carries a reference for the caller, who releases it. A
    // response without content gives null and S_OK.
    if (*content) (*content)->lpVtbl->AddRef(*content);
    return S_OK;
}

struct ResourceArgs : Object {
    Request* request = nullptr;
    // Null until a handler sets one; holds a reference while set.
    Response* response = nullptr;
};

HRESULT STDMETHODCALLTYPE resource_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               ICoreWebView2WebResourceRequest** request) {
    check_call(self, "get_Request");
    auto* args = self_of<ResourceArgs>(self);
    ++args->request->references;
    *request = reinterpret_cast<ICoreWebView2WebResourceRequest*>(args->request);
    return S_OK;
}

// Replaces any earlier response, so the last one set before the handlers return is the one
// request() reports.
HRESULT STDMETHODCALLTYPE resource_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse* response) {
    check_call(self, "put_Response");
    auto* args = self_of<ResourceArgs>(self);
    // The new reference is taken before the old one is dropped, so that setting the same response
    // again cannot bring its count to zero in between.
    if (response) response->lpVtbl->AddRef(response);
    if (args->response) object_release(reinterpret_cast<IUnknown*>(args->response));
    args->response = self_of<Response>(response);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE resource_get_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse** response) {
    check_call(self, "get_Response");
    auto* args = self_of<ResourceArgs>(self);
    if (args->response) ++args->response->references;
    *response = reinterpret_cast<ICoreWebView2WebResourceResponse*>(args->response);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE resource_get_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    check_call(self, "get_ResourceContext");
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}

Response* make_response() {
    static const ICoreWebView2WebResourceResponseVtbl table = [] {
        auto t = make_vtable<ICoreWebView2WebResourceResponseVtbl>();
        t.get_StatusCode = &response_get_status;
        t.get_Content = &response_get_content;
        return t;
    }();
    auto* response = new Response();
    response->vtable = &table;
    response->name = "response";
    response->interfaces = {IID_ICoreWebView2WebResourceResponse};
    return response;
}

// ---- navigation, new windows, messages, process failures ----

struct NavigationArgs : Object {
    std::wstring uri;
    BOOL cancel = FALSE;
    BOOL user = FALSE;
};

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
    // load() reads this once the handlers have run, so the last one to write it decides whether
    // the document loads.
    self_of<NavigationArgs>(self)->cancel = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_user(ICoreWebView2NavigationStartingEventArgs* self, BOOL* user) {
    check_call(self, "get_IsUserInitiated");
    *user = self_of<NavigationArgs>(self)->user;
    return S_OK;
}

struct NewWindowArgs : Object {
    std::wstring uri;
    BOOL handled = FALSE;
};

HRESULT STDMETHODCALLTYPE new_window_get_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    check_call(self, "get_Uri");
    *uri = task_string(self_of<NewWindowArgs>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self,
                                                 BOOL handled) {
    check_call(self, "put_Handled");
    self_of<NewWindowArgs>(self)->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(ICoreWebView2NewWindowRequestedEventArgs* self,
                                                 BOOL* handled) {
    check_call(self, "get_Handled");
    *handled = self_of<NewWindowArgs>(self)->handled;
    return S_OK;
}

struct MessageArgs : Object {
    std::wstring source;
    std::wstring json;  // the message as JSON
    bool is_string = true;
    std::wstring text;  // when it is a string
};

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
// Text and JSON are separate fields. The step "post hi" gives the text hi and the JSON form with
// quotes around it, while "post-json" marks the message as no string, whatever its JSON is, and
// ends in the failure below.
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

struct ProcessFailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

HRESULT STDMETHODCALLTYPE process_failed_get_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    check_call(self, "get_ProcessFailedKind");
    *kind = self_of<ProcessFailedArgs>(self)->kind;
    return S_OK;
}

struct ExitedArgs : Object {
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
};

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

// Common maker of event arguments, each answering for the single interface `iid`. The table is
// kept by address and so must outlive the arguments, which is why the callers pass static ones.
template <class Args, class Vtbl>
Args* make_args(const Vtbl& table, const char* name, const IID& iid) {
    auto* args = make_argument<Args>();
    args->vtable = &table;
    args->name = name;
    args->interfaces = {iid};
    return args;
}

const ICoreWebView2NavigationStartingEventArgsVtbl& navigation_table() {
    static const auto table = [] {
        auto t = make_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
        t.get_Uri = &navigation_get_uri;
        t.get_Cancel = &navigation_get_cancel;
        t.put_Cancel = &navigation_put_cancel;
        t.get_IsUserInitiated = &navigation_get_user;
        return t;
    }();
    return table;
}

// ---- the web view ----

struct WebView : Object {
    Settings* settings = nullptr;
    Controller* controller = nullptr;
    // Address of the last document that was not cancelled; empty before the first. Posted messages
    // name it as their source.
    std::wstring source;
    // Counts the documents of this view and marks each script and answer line, so a test can tell
    // which document it went to.
    int generation = 0;
    bool page_alive = false;
    std::vector<std::wstring> filters;
    // Kept but not run, since there is no page; how many there are is written with each document.
    std::vector<std::wstring> document_scripts;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
};

// The interfaces used here are the C ones, structs whose first member points to the table, so this
// cast works only as long as every object begins with its table pointer.
ICoreWebView2* face(WebView* view) {
    return reinterpret_cast<ICoreWebView2*>(view);
}

// A star matches any rest, and what follows it in the filter is ignored: abc* compares three
// characters and accepts abcdef, and a star alone compares none and accepts everything. Without a
// star the address must be equal. A view without filters matches nothing.
bool filtered(const WebView& view, const std::wstring& uri) {
    for (const auto& filter : view.filters) {
        const auto star = filter.find(L'*');
        if (star == std::wstring::npos ? uri == filter : uri.compare(0, star, filter, 0, star) == 0)
            return true;
    }
    return false;
}

// The page (or the document itself) asks for `uri`; the program's answer goes into the transcript and its
// bytes into a file beside it.
void request(WebView* view, const std::wstring& uri) {
    // Like the real control, the view raises the event only for addresses under a filter. The
    // others are noted as going to the network, and nothing is fetched.
    if (!filtered(*view, uri)) {
        write_line({"network", narrow(uri)});
        return;
    }
    static const ICoreWebView2WebResourceRequestVtbl request_table = [] {
        auto t = make_vtable<ICoreWebView2WebResourceRequestVtbl>();
        t.get_Uri = &request_get_uri;
        t.get_Method = &request_get_method;
        return t;
    }();
    static const ICoreWebView2WebResourceRequestedEventArgsVtbl args_table = [] {
        auto t = make_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        t.get_Request = &resource_get_request;
        t.put_Response = &resource_put_response;
        t.get_Response = &resource_get_response;
        t.get_ResourceContext = &resource_get_context;
        return t;
    }();
    auto* request = make_args<Request>(request_table, "request", IID_ICoreWebView2WebResourceRequest);
    request->uri = uri;
    auto* args = make_args<ResourceArgs>(args_table, "web-resource-args",
                                         IID_ICoreWebView2WebResourceRequestedEventArgs);
    args->request = request;
    // The handlers must set the response before they return, because it is read straight
    // afterwards; one set later goes unreported.
    view->resource_requested.fire(face(view),
                                  reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    Response* response = args->response;
    if (!response) {
        write_line({"response", narrow(uri), "none"});
    } else {
        std::string bytes;
        // Reads on from wherever the program left the stream, without going back to its start,
        // until a read fails or gives no bytes. A response without a stream gives an empty file.
        if (IStream* stream = response->content) {
            char buffer[65536];
            ULONG read = 0;
            while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &read)) && read > 0)
                bytes.append(buffer, read);
        }
        const std::string file = "response-" + std::to_string(++runtime().responses) + ".bin";
        // The file is closed before its name goes into the transcript, so a test that reads the
        // "response" line does not meet a half-written file. A file of that name from an earlier
        // start is overwritten.
        if (HANDLE out = ::CreateFileW((own_folder() / widen(file)).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            ::CloseHandle(out);
        }
        write_line(
            {"response", narrow(uri), std::to_string(response->status), narrow(response->headers), file});
    }
    object_release(reinterpret_cast<IUnknown*>(args));
    // The response goes only with the last reference to the arguments, so a program that kept them
    // can still ask for it. The count is read after the release, so arguments must stay allocated
    // when it reaches zero, as report_leaks also requires.
    if (args->response && args->references == 0) object_release(reinterpret_cast<IUnknown*>(args->response));
    object_release(reinterpret_cast<IUnknown*>(request));
}

void log_effective_settings(const Settings& settings) {
    for (const auto& [name, value] : settings.values)
        write_line({"effective", name, value ? "true" : "false"});
}

// A navigation of the view to `uri`, asked by `cause`: NavigationStarting, and unless cancelled the
// document: its request, the scripts for new documents, and the page's steps.
void load(WebView* view, const std::wstring& uri, BOOL user, const char* cause) {
    auto* args = make_args<NavigationArgs>(navigation_table(), "navigation-args",
                                           IID_ICoreWebView2NavigationStartingEventArgs);
    args->uri = uri;
    args->user = user;
    view->navigation_starting.fire(face(view),
                                   reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    const bool cancelled = args->cancel;
    object_release(reinterpret_cast<IUnknown*>(args));
    write_line({"navigation", cause, narrow(uri), cancelled ? "cancelled" : "allowed"});
    // A cancelled navigation leaves the source, the generation and the recorded answers as they
    // were, and wakes no wait step.
    if (cancelled) return;
    view->source = uri;
    view->page_alive = true;
    ++view->generation;
    // Emptied before the new document's request, so that a wait step sees only what the program
    // sends from here on. An old answer with the same id would otherwise satisfy it.
    runtime().answers.clear();
    runtime().scripts.clear();
    write_line({"document", std::to_string(view->generation), narrow(uri),
                std::to_string(view->document_scripts.size())});
    request(view, uri);
    ++runtime().documents;
    // The first document of the process starts the steps, and the settings in force at that point
    // are written once. Later documents, in whatever view, only wake a wait step.
    if (!runtime().steps_started) {
        runtime().steps_started = true;
        log_effective_settings(*view->settings);
        later(run_steps);
    } else {
        resume_if_waiting();
    }
}

WebView* self_view(const void* self, const char* method) {
    check_call(self, method);
    return self_of<WebView>(self);
}

HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    auto* view = self_view(self, "get_Settings");
    ++view->settings->references;
    *settings = reinterpret_cast<ICoreWebView2Settings*>(view->settings);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_get_source(ICoreWebView2* self, LPWSTR* uri) {
    *uri = task_string(self_view(self, "get_Source")->source);
    return S_OK;
}

// Returns before anything loads. NavigationStarting comes from a queued call, so the program's
// handler does not run inside its own Navigate.
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    auto* view = self_view(self, "Navigate");
    write_line({"navigate", narrow(uri)});
    // The address is copied because the caller's text need not stay valid once this call has
    // returned.
    later([view, target = std::wstring(uri)] { load(view, target, FALSE, "program"); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE view_reload(ICoreWebView2* self) {
    auto* view = self_view(self, "Reload");
    write_line({"reload"});
    // The source is read when the queued call runs, so a document loaded in the meantime is the
    // one that gets reloaded.
    later([view] { load(view, view->source, FALSE, "reload"); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
view_add_document_script(ICoreWebView2* self, LPCWSTR script,
                         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    auto* view = self_view(self, "AddScriptToExecuteOnDocumentCreated");
    view->document_scripts.emplace_back(script);
    write_line({"document-script", std::to_string(view->document_scripts.size())});
    if (done) {
        // The program may release its handler as soon as this call returns, so a reference is held
        // until the queued call has been made.
        done->lpVtbl->AddRef(done);
        // The id is the number of scripts so far, fixed now: the first script gets 1, and a second
        // one added before the queued call runs does not change that.
        later([done, id = view->document_scripts.size()] {
            const std::wstring text = std::to_wstring(id);
            done->lpVtbl->Invoke(done, S_OK, text.c_str());
            done->lpVtbl->Release(done);
        });
    }
    return S_OK;
}

// The script is recorded, not run. Its completion reports success with the JSON text null, since
// no page exists to give a value.
HRESULT STDMETHODCALLTYPE view_execute_script(ICoreWebView2* self, LPCWSTR script,
                                              ICoreWebView2ExecuteScriptCompletedHandler* done) {
    auto* view = self_view(self, "ExecuteScript");
    const std::string text = narrow(script);
    write_line({"script", std::to_string(view->generation), text});
    // Must be recorded by the time the steps run again, because wait-script searches this list.
    runtime().scripts.push_back(text);
    if (done) {
        done->lpVtbl->AddRef(done);
        later([done] {
            done->lpVtbl->Invoke(done, S_OK, L"null");
            done->lpVtbl->Release(done);
        });
    }
    resume_if_waiting();
    return S_OK;
}

// What the program posts counts as its answer to the page, and it is what wait-answer searches.
HRESULT STDMETHODCALLTYPE view_post_string(ICoreWebView2* self, LPCWSTR message) {
    auto* view = self_view(self, "PostWebMessageAsString");
    const std::string text = narrow(message);
    write_line({"answer", std::to_string(view->generation), text});
    runtime().answers.push_back(text);
    resume_if_waiting();
    return S_OK;
}

// The context is written down only; filtered() goes by the address alone.
HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* self, LPCWSTR uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    auto* view = self_view(self, "AddWebResourceRequestedFilter");
    view->filters.emplace_back(uri);
    write_line({"filter", narrow(uri), std::to_string(static_cast<int>(context))});
    return S_OK;
}

// Makes the add and remove functions of one event, where `member` names its Handlers list in
// WebView. The ProcessFailed line below gives view_add_ProcessFailed and
// view_remove_ProcessFailed, both working on view->process_failed.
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
    auto* view = new WebView();
    view->vtable = &table;
    view->name = "web-view";
    view->interfaces = {IID_ICoreWebView2};
    // make_settings asks the script for "no-settings3", so the script must have been read before a
    // view is made.
    view->settings = make_settings();
    return view;
}

// ---- the page's steps ----

std::string json_string(std::string_view text) {
    // Puts the text in quotes and sets a backslash before each quote or backslash in it, so a"b
    // becomes "a\"b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void post_message(WebView* view, const std::wstring& source, const std::string& json, bool is_string,
                  const std::string& text) {
    static const ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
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
    args->text = widen(text);
    view->message_received.fire(face(view),
                                reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    object_release(reinterpret_cast<IUnknown*>(args));
}

void new_window(WebView* view, const std::wstring& uri) {
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
        auto t = make_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        t.get_Uri = &new_window_get_uri;
        t.put_Handled = &new_window_put_handled;
        t.get_Handled = &new_window_get_handled;
        return t;
    }();
    auto* args =
        make_args<NewWindowArgs>(table, "new-window-args", IID_ICoreWebView2NewWindowRequestedEventArgs);
    args->uri = uri;
    view->new_window_requested.fire(face(view),
                                    reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    write_line({"new-window", narrow(uri), args->handled ? "handled" : "opened"});
    object_release(reinterpret_cast<IUnknown*>(args));
}

void process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static const ICoreWebView2ProcessFailedEventArgsVtbl table = [] {
        auto t = make_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
        t.get_ProcessFailedKind = &process_failed_get_kind;
        return t;
    }();
    auto* args =
        make_args<ProcessFailedArgs>(table, "process-failed-args", IID_ICoreWebView2ProcessFailedEventArgs);
    args->kind = kind;
    view->page_alive = false;
    view->process_failed.fire(face(view), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    object_release(reinterpret_cast<IUnknown*>(args));
}

void browser_gone();

// Whether a wait step is satisfied by what has happened in the current document.
bool satisfied(const Step& step) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& part) {
        for (const auto& item : list)
            if (item.find(part) != std::string::npos) return true;
        return false;
    };
    // The opening part and the comma pin the whole number: "wait-answer 7" looks for {"id":7, and
    // so passes over an answer with id 70. An answer must therefore have its id first, without
    // blanks, and something after it.
    if (step.verb == "wait-answer") return contains(runtime().answers, "{\"id\":" + step.rest + ",");
    if (step.verb == "wait-script") return contains(runtime().scripts, step.rest);
    if (step.verb == "wait-document") return runtime().documents >= std::atoi(step.rest.c_str());
    // A wait step of an unknown kind does not hold the steps.
    return true;
}

// Options are looked up by name where they apply and may stand anywhere in the script; the steps
// pass over them without a line in the transcript.
bool is_option(const std::string& verb) {
    return verb == "runtime-version" || verb == "environment-result" || verb == "controller-result" ||
           verb == "no-settings3";
}

// Runs the next step of the script; a wait step holds the rest until what it waits for has happened.
void run_steps() {
    auto& state = runtime();
    // The loop goes through what needs no turn of its own: options, satisfied waits and inserted
    // files. A played step leaves it and queues the next run, so that the program can handle its
    // messages between two steps.
    while (state.next_step < state.script.lines.size()) {
        const Step& step = state.script.lines[state.next_step];
        if (is_option(step.verb)) {
            ++state.next_step;
            continue;
        }
        if (step.verb == "steps-from") {
            // The test plays the page's reaction to what it has seen: its steps come in a file it writes
            // whole (renamed into place) once it knows them; until then, look again in a moment.
            const std::string name = step.rest;
            auto more = read_steps(name);
            if (!more) {
                // `waiting` stays false during this polling, so answers and documents that arrive
                // meanwhile do not queue a second run beside this one.
                later_after(100, run_steps);
                return;
            }
            write_line({"waited", "steps-from", name});
            ++state.next_step;
            state.script.lines.insert(
                state.script.lines.begin() + static_cast<std::ptrdiff_t>(state.next_step), more->begin(),
                more->end());
            continue;
        }
        if (step.verb.rfind("wait-", 0) == 0) {
            if (!satisfied(step)) {
                // next_step still points at this wait step, so it is tested again when
                // resume_if_waiting queues the next run.
                state.waiting = true;
                return;
            }
            write_line({"waited", step.verb, step.rest});
            ++state.next_step;
            continue;
        }
        // Moved on before the step plays, so that the next run cannot play it again.
        ++state.next_step;
        // The view of the controller created last, so the steps carry on in a new view once the
        // program has made one.
        WebView* view = state.view;
        const std::wstring rest = widen(step.rest);
        write_line({"step", step.verb, step.rest});
        if (step.verb == "request") {
            request(view, rest);
        } else if (step.verb == "navigate") {
            load(view, rest, TRUE, "page");
        } else if (step.verb == "reload-page") {
            load(view, view->source, TRUE, "reload-key");
        } else if (step.verb == "drop") {
            load(view, rest, TRUE, "drop");
        } else if (step.verb == "new-window") {
            new_window(view, rest);
        } else if (step.verb == "post") {
            post_message(view, view->source, json_string(step.rest), true, step.rest);
        } else if (step.verb == "post-from") {
            // The source ends at the first blank: "post-from abc hello world" posts "hello world"
            // as coming from abc.
            const auto blank = step.rest.find(' ');
            const std::string text = step.rest.substr(blank + 1);
            post_message(view, widen(step.rest.substr(0, blank)), json_string(text), true, text);
        } else if (step.verb == "post-json") {
            // The rest is passed on as it stands, so the script must give valid JSON. Even a JSON
            // string sent this way counts as no string.
            post_message(view, view->source, step.rest, false, "");
        } else if (step.verb == "renderer-gone") {
            write_line({"renderer-gone"});
            process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        } else if (step.verb == "browser-gone") {
            write_line({"browser-gone"});
            browser_gone();
        } else {
            write_line({"violation", "unknown-step", step.verb});
        }
        later(run_steps);
        return;
    }
    write_line({"steps-done"});
}

// ---- the controller and the environment ----

struct Environment : Object {
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
    // Raised by make_controller and lowered by the first Close of each controller, not by a
    // release.
    int open_controllers = 0;
    // Goes to false once and stays so. Both places that raise the exit event test it first, which
    // limits an environment to one such event.
    bool browser_alive = true;
};

struct Controller : Object {
    Environment* environment = nullptr;
    WebView* view = nullptr;
    RECT bounds{};
    BOOL visible = TRUE;
    bool closed = false;
};

// The violation is only written down. Apart from Close, the call then goes on as usual, so a late
// call shows in the transcript and not as an error code.
Controller* self_controller(const void* self, const char* method) {
    check_call(self, method);
    auto* controller = self_of<Controller>(self);
    if (controller->closed) write_line({"violation", "after-close", method});
    return controller;
}

// Writes the edges and not the size: an area of 800 by 600 at 10, 20 gives "10 20 810 620".
std::string rect_text(const RECT& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) +
           " " + std::to_string(rect.bottom);
}

HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller2* self, ICoreWebView2** view) {
    auto* controller = self_controller(self, "get_CoreWebView2");
    ++controller->view->references;
    *view = face(controller->view);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller2* self, RECT bounds) {
    auto* controller = self_controller(self, "put_Bounds");
    controller->bounds = bounds;
    write_line({"bounds", rect_text(bounds)});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_bounds(ICoreWebView2Controller2* self, RECT* bounds) {
    *bounds = self_controller(self, "get_Bounds")->bounds;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller2* self, BOOL visible) {
    self_controller(self, "put_IsVisible")->visible = visible;
    write_line({"visible", visible ? "true" : "false"});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_visible(ICoreWebView2Controller2* self, BOOL* visible) {
    *visible = self_controller(self, "get_IsVisible")->visible;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller2* self,
                                                COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    self_controller(self, "MoveFocus");
    write_line({"focus", std::to_string(static_cast<int>(reason))});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_parent_moved(ICoreWebView2Controller2* self) {
    self_controller(self, "NotifyParentWindowPositionChanged");
    write_line({"parent-moved"});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_background(ICoreWebView2Controller2* self,
                                                    COREWEBVIEW2_COLOR colour) {
    self_controller(self, "put_DefaultBackgroundColor");
    // Alpha comes first, so opaque red is FFFF0000. Eight digits and the closing null fit the
    // buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.A, colour.R, colour.G, colour.B);
    write_line({"background", text});
    return S_OK;
}

// Goes over all arguments of the process, so one kept since an earlier controller is reported
// again when the next one closes.
void report_leaks() {
    for (const Object* args : arguments)
        if (args->references > 0) write_line({"leak", args->name, std::to_string(args->references)});
}

void browser_exited(Environment* environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    static const ICoreWebView2BrowserProcessExitedEventArgsVtbl table = [] {
        auto t = make_vtable<ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
        t.get_BrowserProcessExitKind = &exited_get_kind;
        t.get_BrowserProcessId = &exited_get_id;
        return t;
    }();
    auto* args =
        make_args<ExitedArgs>(table, "browser-exited-args", IID_ICoreWebView2BrowserProcessExitedEventArgs);
    args->kind = kind;
    write_line({"browser-process-exited",
                kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL ? "normal" : "failed"});
    environment->browser_exited.fire(reinterpret_cast<ICoreWebView2Environment*>(environment),
                                     reinterpret_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args));
    object_release(reinterpret_cast<IUnknown*>(args));
}

HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller2* self) {
    auto* controller = self_controller(self, "Close");
    // The reference's advice: the view is not closed from inside one of its own event handlers.
    if (handler_depth > 0) write_line({"violation", "close-inside-handler"});
    // A second Close has been noted by self_controller and ends here, so the handlers are released
    // and open_controllers is lowered just once per controller.
    if (controller->closed) return S_OK;
    controller->closed = true;
    write_line({"close"});
    WebView* view = controller->view;
    // Gives back the references to the program's handlers, which ends the view's hold on whatever
    // they keep alive. Navigations still queued find empty lists and call nobody.
    view->resource_requested.clear();
    view->navigation_starting.clear();
    view->new_window_requested.clear();
    view->message_received.clear();
    view->process_failed.clear();
    report_leaks();
    Environment* environment = controller->environment;
    // The browser's processes end a moment after their last controller has closed (a real moment: a
    // program that ends at once does not hear of it).
    if (--environment->open_controllers == 0 && environment->browser_alive) {
        // Cleared at once and not in the delayed call, so that a "browser-gone" step in between
        // does not raise a second exit event.
        environment->browser_alive = false;
        later_after(300, [environment] {
            browser_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
        });
    }
    return S_OK;
}

Controller* make_controller(Environment* environment) {
    static const ICoreWebView2Controller2Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Controller2Vtbl>();
        t.get_CoreWebView2 = &controller_get_view;
        t.put_Bounds = &controller_put_bounds;
        t.get_Bounds = &controller_get_bounds;
        t.put_IsVisible = &controller_put_visible;
        t.get_IsVisible = &controller_get_visible;
        t.MoveFocus = &controller_move_focus;
        t.NotifyParentWindowPositionChanged = &controller_parent_moved;
        t.Close = &controller_close;
        t.put_DefaultBackgroundColor = &controller_put_background;
        return t;
    }();
    auto* controller = new Controller();
    controller->vtable = &table;
    controller->name = "controller";
    controller->interfaces = {IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2};
    controller->environment = environment;
    controller->view = make_view();
    controller->view->controller = controller;
    // Undone only in controller_close. A controller that is released without Close keeps the count
    // above zero, and the ordinary exit event does not come.
    ++environment->open_controllers;
    return controller;
}

Environment* self_environment(const void* self, const char* method) {
    check_call(self, method);
    return self_of<Environment>(self);
}

HRESULT STDMETHODCALLTYPE
environment_create_controller(ICoreWebView2Environment5* self, HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    auto* environment = self_environment(self, "CreateCoreWebView2Controller");
    if (!done) return E_POINTER;
    write_line({"create-controller", parent && ::IsWindow(parent) ? "window" : "no-window"});
    done->lpVtbl->AddRef(done);
    later([environment, done] {
        // Taken when the queued call runs, so each completed creation uses up one result, in the
        // order of the completions.
        const HRESULT result = runtime().controller_failure.take();
        Controller* controller = SUCCEEDED(result) ? make_controller(environment) : nullptr;
        if (controller) runtime().view = controller->view;
        write_line({"controller-created", hex(static_cast<unsigned long>(result))});
        // The completion handler counts as a handler too, so a Close from inside it is noted as a
        // violation.
        ++handler_depth;
        done->lpVtbl->Invoke(done, result, reinterpret_cast<ICoreWebView2Controller*>(controller));
        --handler_depth;
        done->lpVtbl->Release(done);
        if (controller) object_release(reinterpret_cast<IUnknown*>(controller));
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment5* self, IStream* content,
                                                      int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
    self_environment(self, "CreateWebResourceResponse");
    if (!out) return E_POINTER;
    Response* response = make_response();
    response->content = content;
    // The response outlives this call, so it needs its own hold on the stream; request() reads it
    // after the handlers are done.
    if (content) content->lpVtbl->AddRef(content);
    response->status = status;
    // Null texts become empty ones, since a std::wstring must not be built from a null pointer.
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_get_version(ICoreWebView2Environment5* self, LPWSTR* version) {
    self_environment(self, "get_BrowserVersionString");
    *version = task_string(L"120.0.0.0");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_add_exited(ICoreWebView2Environment5* self,
                                                 ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                 EventRegistrationToken* token) {
    return self_environment(self, "add_BrowserProcessExited")->browser_exited.add(handler, token);
}
HRESULT STDMETHODCALLTYPE environment_remove_exited(ICoreWebView2Environment5* self,
                                                    EventRegistrationToken token) {
    return self_environment(self, "remove_BrowserProcessExited")->browser_exited.remove(token);
}

Environment* make_environment() {
    static const ICoreWebView2Environment5Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Environment5Vtbl>();
        t.CreateCoreWebView2Controller = &environment_create_controller;
        t.CreateWebResourceResponse = &environment_create_response;
        t.get_BrowserVersionString = &environment_get_version;
        t.add_BrowserProcessExited = &environment_add_exited;
        t.remove_BrowserProcessExited = &environment_remove_exited;
        return t;
    }();
    auto* environment = new Environment();
    environment->vtable = &table;
    environment->name = "environment";
    environment->interfaces = {IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2,
                               IID_ICoreWebView2Environment3, IID_ICoreWebView2Environment4,
                               IID_ICoreWebView2Environment5};
    return environment;
}

// The browser process dies: the view hears of it first, then the environment; nothing of the old ones
// shows a page again.
void browser_gone() {
    // Needs a current view. The steps can count on one, because they start only after a first
    // document has loaded.
    WebView* view = runtime().view;
    process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    Environment* environment = view->controller->environment;
    // A browser that ended with its last controller has already had its exit event; the view's
    // failure above is raised in either case.
    if (environment->browser_alive) {
        environment->browser_alive = false;
        browser_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    }
}

bool first_call = true;

// Both exports call this, so it does not matter which one the program uses first. begin_start must
// come before read_script, because its number picks the script, and the failures come last,
// because they are parsed from that script. Later calls keep the counts that are left.
void start() {
    if (!first_call) return;
    first_call = false;
    adopt_runtime_thread();
    runtime().script = read_script(begin_start());
    runtime().environment_failure = failure_of(runtime().script, "environment-result");
    runtime().controller_failure = failure_of(runtime().script, "controller-result");
}

}  // namespace
}  // namespace stand_in

using namespace stand_in;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    start();
    if (!version) return E_POINTER;
    const Step* wanted = runtime().script.option("runtime-version");
    const std::string text = wanted ? wanted->rest : "120.0.0.0";
    write_line({"version-asked", text});
    // The word "none" plays a machine without the runtime: no version text and a failure code.
    if (text == "none") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = task_string(widen(text));
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    start();
    if (!on_runtime_thread())
        write_line({"violation", "wrong-thread", "loader", "CreateCoreWebView2EnvironmentWithOptions"});
    if (!done) return E_POINTER;
    wchar_t colour[64] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 64);
    write_line({"create-environment", user_data ? narrow(user_data) : "-", length ? narrow(colour) : "-"});
    done->lpVtbl->AddRef(done);
    later([done] {
        // A failed result reaches the handler with a null environment, after the call itself has
        // returned S_OK. The program must therefore check the result it gets in the handler.
        const HRESULT result = runtime().environment_failure.take();
        Environment* environment = SUCCEEDED(result) ? make_environment() : nullptr;
        write_line({"environment-created", hex(static_cast<unsigned long>(result))});
        ++handler_depth;
        done->lpVtbl->Invoke(done, result, reinterpret_cast<ICoreWebView2Environment*>(environment));
        --handler_depth;
        done->lpVtbl->Release(done);
        if (environment) object_release(reinterpret_cast<IUnknown*>(environment));
    });
    return S_OK;
}
