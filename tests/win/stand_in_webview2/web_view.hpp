#pragma once
// The web view (ICoreWebView2): its settings, filters, scripts, the program's event handlers, and what
// the page does in it (documents loaded, requests, messages, new windows, failed processes).

#include <string>
#include <vector>

#include "callbacks.hpp"
#include "settings.hpp"

namespace stand_in {

struct Controller;

struct WebView : Object {
    Settings* settings = nullptr;
    Controller* controller = nullptr;
    std::wstring source;
    int generation = 0;
    bool page_alive = false;
    std::vector<std::wstring> filters;
    std::vector<std::wstring> document_scripts;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
};

WebView* make_view();
ICoreWebView2* face(WebView* view);

// Drops every handler the program registered (the controller has closed).
void clear_handlers(WebView* view);

// The page (or the document itself) asks for `uri`; the program's answer goes into the transcript and its
// bytes into a file beside it.
void request(WebView* view, const std::wstring& uri);

// A navigation of the view to `uri`, asked by `cause`: NavigationStarting, and unless cancelled the
// document: its request, the scripts for new documents, and the page's steps.
void load(WebView* view, const std::wstring& uri, BOOL user, const char* cause);

void post_message(WebView* view, const std::wstring& source, const std::string& json, bool is_string,
                  const std::string& text);
void new_window(WebView* view, const std::wstring& uri);
void process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind);

}  // namespace stand_in
