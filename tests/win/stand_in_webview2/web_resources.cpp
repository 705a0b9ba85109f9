/*
 * Carries one intercepted request through the program's handlers. make_resource_args() builds the
 * event arguments with their request, a handler reads the URI and puts in a response made by
 * make_response(), and read_content() then drains that response's stream. The objects point to
 * each other with raw pointers and count references by hand, so each getter that hands out an
 * object adds a reference for its caller.
 */
#include "web_resources.hpp"

#include "event_args.hpp"

namespace stand_in {
namespace {

HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    check_call(self, "get_Uri");
    *uri = task_string(self_of<Request>(self)->uri);
    return S_OK;
}

// Each request is presented as a GET; the Request object stores no method of its own.
HRESULT STDMETHODCALLTYPE request_get_method(ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
    check_call(self, "get_Method");
    *method = task_string(L"GET");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE response_get_status(ICoreWebView2WebResourceResponse* self, int* status) {
    check_call(self, "get_StatusCode");
    *status = self_of<Response>(self)->status;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE response_get_content(ICoreWebView2WebResourceResponse* self, IStream** content) {
    check_call(self, "get_Content");
    *content = self_of<Response>(self)->content;
    // A response may have no content; the caller then gets a null stream together with S_OK.
    if (*content) (*content)->lpVtbl->AddRef(*content);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE resource_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               ICoreWebView2WebResourceRequest** request) {
    check_call(self, "get_Request");
    auto* args = self_of<ResourceArgs>(self);
    // This reference belongs to the caller; the one the arguments rely on stays untouched.
    ++args->request->references;
    *request = as<ICoreWebView2WebResourceRequest>(args->request);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE resource_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse* response) {
    check_call(self, "put_Response");
    auto* args = self_of<ResourceArgs>(self);
    // The new response gains its reference before the old one loses its own. If a handler puts the
    // same response twice, the reverse order could free it in between.
    if (response) response->lpVtbl->AddRef(response);
    if (args->response) release(args->response);
    args->response = self_of<Response>(response);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE resource_get_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                ICoreWebView2WebResourceResponse** response) {
    check_call(self, "get_Response");
    auto* args = self_of<ResourceArgs>(self);
    if (args->response) ++args->response->references;
    *response = as<ICoreWebView2WebResourceResponse>(args->response);
    return S_OK;
}

// The context is reported as a document for every request, whatever its URI.
HRESULT STDMETHODCALLTYPE resource_get_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    check_call(self, "get_ResourceContext");
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}

}  // namespace

Response* make_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
    // Built on first use and shared by all responses; only the status and content getters are
    // replaced here.
    static const ICoreWebView2WebResourceResponseVtbl table = [] {
        auto t = make_vtable<ICoreWebView2WebResourceResponseVtbl>();
        t.get_StatusCode = &response_get_status;
        t.get_Content = &response_get_content;
        return t;
    }();
    auto* response = make_object<Response>(table, "response", {IID_ICoreWebView2WebResourceResponse});
    response->content = content;
    // The response keeps its own reference, so the program can release its stream as soon as the
    // call returns.
    if (content) content->lpVtbl->AddRef(content);
    response->status = status;
    // A std::wstring must not be built from a null pointer, so missing text becomes an empty
    // string.
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    return response;
}

ResourceArgs* make_resource_args(const std::wstring& uri) {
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
    // The request is a separate object with its own count: whoever fires the event releases it as
    // well as the arguments.
    auto* request = make_args<Request>(request_table, "request", IID_ICoreWebView2WebResourceRequest);
    request->uri = uri;
    auto* args = make_args<ResourceArgs>(args_table, "web-resource-args",
                                         IID_ICoreWebView2WebResourceRequestedEventArgs);
    args->request = request;
    return args;
}

std::string read_content(const Response& response) {
    std::string bytes;
    if (IStream* stream = response.content) {
        char buffer[65536];
        ULONG read = 0;
        // Success alone does not end the loop, because a stream may report its end with a success
        // code and zero bytes. Content of 70000 bytes can arrive as 65536, then 4464, then 0. A
        // failing read ends the loop too, and the bytes gathered so far are returned. Nothing
        // rewinds the stream, so reading starts at its current position.
        while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &read)) && read > 0)
            bytes.append(buffer, read);
    }
    return bytes;
}

}  // namespace stand_in
