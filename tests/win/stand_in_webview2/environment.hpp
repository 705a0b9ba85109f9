#pragma once
// The environment (ICoreWebView2Environment up to its fifth interface): controllers, web-resource
// responses, the browser's version and its BrowserProcessExited event.

#include "callbacks.hpp"

namespace stand_in {

struct Environment : Object {
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
    int open_controllers = 0;
    bool browser_alive = true;
};

Environment* make_environment();

// Raises BrowserProcessExited of `environment`.
void browser_exited(Environment* environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);

// The browser process dies: the view hears of it first, then the environment; nothing of the old ones
// shows a page again.
void browser_gone();

}  // namespace stand_in
