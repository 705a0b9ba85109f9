/*
 * Plays the controller through which the program places, shows and closes its web view. Calls pass
 * through one check of thread, references and closed state; setters then write a journal line for
 * the tests to read, while getters hand back what the object keeps. Creating a controller ties it
 * to a new view and counts it in its environment, and closing it counts it out again. When the
 * last one closes, the browser's exit is announced after a delay.
 */
#include "controller.hpp"

#include <cstdio>

#include "callbacks.hpp"
#include "environment.hpp"
#include "event_args.hpp"
#include "journal.hpp"
#include "web_view.hpp"

namespace stand_in {
namespace {

Controller* self_controller(const void* self, const char* method) {
    check_call(self, method);
    auto* controller = self_of<Controller>(self);
    // Only reported: the caller still gets the controller and its method runs on.
    if (controller->closed) write_line({"violation", "after-close", method});
    return controller;
}

std::string rect_text(const RECT& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) +
           " " + std::to_string(rect.bottom);
}

HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller2* self, ICoreWebView2** view) {
    auto* controller = self_controller(self, "get_CoreWebView2");
    // The pointer handed out carries its own reference, which the program must release.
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
    char text[16];
    // Alpha comes first, two hex digits each: A 255, R 16, G 32, B 0 is written as "FF102000".
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.A, colour.R, colour.G, colour.B);
    write_line({"background", text});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller2* self) {
    auto* controller = self_controller(self, "Close");
    // The reference's advice: the view is not closed from inside one of its own event handlers.
    if (inside_handler()) write_line({"violation", "close-inside-handler"});
    // A second Close is reported by the check above but must not go further, or it would lower the
    // environment's count twice for one controller.
    if (controller->closed) return S_OK;
    controller->closed = true;
    write_line({"close"});
    clear_handlers(controller->view);
    report_leaks();
    Environment* environment = controller->environment;
    // The browser's processes end a moment after their last controller has closed (a real moment: a
    // program that ends at once does not hear of it).
    if (--environment->open_controllers == 0 && environment->browser_alive) {
        // Cleared now rather than when the delay ends, so that reaching 0 again in the meantime
        // does not schedule a second exit while it stays false.
        environment->browser_alive = false;
        later_after(300, [environment] {
            browser_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
        });
    }
    return S_OK;
}

}  // namespace

Controller* make_controller(Environment* environment) {
    // Static because each controller keeps only the table's address. Slots not set here go on
    // answering E_NOTIMPL.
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
    // The second interface extends the first, so one table and one pointer serve both.
    auto* controller = make_object<Controller>(table, "controller",
                                               {IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2});
    controller->environment = environment;
    controller->view = make_view();
    controller->view->controller = controller;
    // Matched by the decrement in `controller_close`; a controller that is never closed keeps the
    // browser's normal exit from being announced there.
    ++environment->open_controllers;
    return controller;
}

}  // namespace stand_in
