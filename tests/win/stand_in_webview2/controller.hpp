#pragma once
// The controller (ICoreWebView2Controller, 2): bounds, visibility, focus, the background colour and the
// close, after which the browser's processes end a moment later.

#include "com_object.hpp"

namespace stand_in {

struct Environment;
struct WebView;

struct Controller : Object {
    Environment* environment = nullptr;
    WebView* view = nullptr;
    RECT bounds{};
    BOOL visible = TRUE;
    bool closed = false;
};

// A controller of `environment` with a web view of its own.
Controller* make_controller(Environment* environment);

}  // namespace stand_in
