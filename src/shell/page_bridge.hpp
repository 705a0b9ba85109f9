#pragma once
// Window operations that the page asks for on its own window, checked against the grant. Each backend's
// window implements PageWindow; the grant check and the reading of arguments are the same everywhere.

#include <string>
#include <vector>

#include "shell/page_messages.hpp"
#include "shell/shell.hpp"

namespace dunekit::shell {

// The window "main" as the page's window operations reach it, besides the host's operations of Window.
class PageWindow : public Window {
  public:
    virtual Status start_dragging() = 0;
    virtual Status toggle_maximize() = 0;
    virtual Status set_maximized(bool maximized) = 0;
    virtual Status minimize() = 0;
    virtual Status close() = 0;
    virtual Status set_visible(bool visible) = 0;
    virtual Status center() = 0;
    virtual Status set_position_logical(int x, int y) = 0;
};

// Runs the page's window operation when the grant names it; anything else is refused.
Status run_page_window_operation(PageWindow& window, const std::vector<std::string>& grant,
                                 const PageMessage& message);

}  // namespace dunekit::shell
