/*
 * Answers the web view's requests for the page's scheme from memory. register_page_scheme() hands
 * the page to the web context as callback data, and serve() gets it back with each request, looks
 * the path up and finishes the request with either a stream or a not-found error.
 */
#include "shell/gtk/page_scheme.hpp"

#include <gio/gio.h>

#include <string>

#include "shell/embedded.hpp"

namespace dunekit::shell::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer page_pointer) {
    const auto& page = *static_cast<const EmbeddedPage*>(page_pointer);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = serve_embedded(page, path ? path : "");
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = file->bytes.size();
    // The bytes move into a heap string that the GBytes deletes when its last reference goes,
    // since the web view may read the stream after this function has returned.
    auto* bytes = new std::string(std::move(file->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    const std::string content_type(file->content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page) {
    // No destroy function is given, so the context does not free the page; serve() casts the
    // pointer back to const.
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, const_cast<EmbeddedPage*>(&page),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace dunekit::shell::gtk
