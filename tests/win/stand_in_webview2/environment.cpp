/*
 * Builds the environment object from a static table of C functions and answers the calls the
 * program makes on it. Creating a controller only notes the request and hands the rest to a
 * completion, which makes the controller, turns its view into the one in runtime() and then calls
 * the program's handler. Both the ordinary end of the browser and its sudden death reach the
 * program through browser_exited, while browser_alive keeps browser_gone from announcing a browser
 * that has already ended.
 */
#include "environment.hpp"

#include "controller.hpp"
#include "event_args.hpp"
#include "journal.hpp"
#include "runtime_state.hpp"
#include "web_resources.hpp"
#include "web_view.hpp"

namespace stand_in {
namespace {

Environment* self_environment(const void* self, const char* method) {
    check_call(self, method);
    return self_of<Environment>(self);
}

HRESULT STDMETHODCALLTYPE
environment_create_controller(ICoreWebView2Environment5* self, HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    auto* environment = self_environment(self, "CreateCoreWebView2Controller");
    if (!done) return E_POINTER;
    // A missing or dead parent window only changes this word; the creation goes on all the same.
    write_line({"create-controller", parent && ::IsWindow(parent) ? "window" : "no-window"});
    complete_later(done, [environment](auto* handler) {
        // One result is used up per completion, so a script can let the first controller fail and
        // a second attempt succeed.
        const HRESULT result = runtime().controller_failure.take();
        Controller* controller = SUCCEEDED(result) ? make_controller(environment) : nullptr;
        // Set before the handler is called, so whatever it starts already finds the new view. A
        // failed creation leaves the former view in place.
        if (controller) runtime().view = controller->view;
        write_line({"controller-created", hex(static_cast<unsigned long>(result))});
        deliver(handler, result, as<ICoreWebView2Controller>(controller));
        if (controller) release(controller);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment5* self, IStream* content,
                                                      int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
    self_environment(self, "CreateWebResourceResponse");
    if (!out) return E_POINTER;
    *out = as<ICoreWebView2WebResourceResponse>(make_response(content, status, reason, headers));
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

}  // namespace

Environment* make_environment() {
    // Static because the objects made below refer to this table for as long as they live.
    static const ICoreWebView2Environment5Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Environment5Vtbl>();
        t.CreateCoreWebView2Controller = &environment_create_controller;
        t.CreateWebResourceResponse = &environment_create_response;
        t.get_BrowserVersionString = &environment_get_version;
        t.add_BrowserProcessExited = &environment_add_exited;
        t.remove_BrowserProcessExited = &environment_remove_exited;
        return t;
    }();
    return make_object<Environment>(
        table, "environment",
        {IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
         IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5});
}

void browser_exited(Environment* environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    auto* args = make_exited_args(kind);
    write_line({"browser-process-exited",
                kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL ? "normal" : "failed"});
    environment->browser_exited.fire(as<ICoreWebView2Environment>(environment),
                                     as<ICoreWebView2BrowserProcessExitedEventArgs>(args));
    release(args);
}

void browser_gone() {
    // There must be a current view by now, since its controller leads to the environment.
    WebView* view = runtime().view;
    process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    Environment* environment = view->controller->environment;
    // Without this test a browser that had already ended would get a second exit event.
    if (environment->browser_alive) {
        environment->browser_alive = false;
        browser_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    }
}

}  // namespace stand_in
