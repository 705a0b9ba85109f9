/*
 * Gathers the fixed settings the shell runs with into one value, so nothing here depends on a file
 * or on earlier calls. The product name serves as both identity and window title, so the two
 * cannot drift apart. One build constant, kTestHooks, switches command tracing and the test hook
 * script together; without it the script name is empty.
 */
#include "app/app_context.hpp"

#include "build_config.hpp"
#include "embedded_page.hpp"

namespace dunekit::app {

shell::AppContext make_app_context() {
    // Designated initialisers must follow the order in which the fields are declared, in the
    // nested structs too, so a field moved there has to move here.
    return shell::AppContext{
        .identity = {.product_name = kProductName, .version = APP_VERSION, .identifier = kAppIdentifier},
        .window =
            {
                .label = "main",
                .start_path = "/index.html",
                .title = kProductName,
                .width = 900,
                .height = 540,
                .min_width = 1100,
                .min_height = 700,
                .decorations = false,
                .always_on_top = true,
                .resizable = false,
                .visible = true,
                .focused = true,
                .center = true,
                .icon_path = "/logo_clear.png",
                .background = "#070709",   // the blank boot view, so nothing flashes white
                .base_colour = "#0a0a0c",  // the page's --bg, which every screen's background is built on
            },
        .page_window_operations =
            {
                "start_dragging",
                "toggle_maximize",
                "maximize",
                "unmaximize",
                "minimize",
                "close",
                "show",
                "hide",
                "set_focus",
                "center",
                "set_size",
                "set_position",
                "set_resizable",
                "set_always_on_top",
                "set_title",
            },
        .page = embedded_page(),
        .trace_commands = kTestHooks,
        .test_hook_script = kTestHooks ? "dunekit-test-hooks.js" : "",
    };
}

}  // namespace dunekit::app
