#pragma once
// Window operations that the page asks for on its own window, checked against the grant.

#include <string>
#include <vector>

#include "shell/gtk/gtk_window.hpp"
#include "shell/page_messages.hpp"

namespace dunekit::shell::gtk {

// Runs the page's window operation when the grant names it; anything else is refused.
Status run_page_window_operation(GtkShellWindow& window, const std::vector<std::string>& grant,
                                 const PageMessage& message);

}  // namespace dunekit::shell::gtk
