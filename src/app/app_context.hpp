#pragma once

#include "shell/shell_config.hpp"

namespace dunekit::app {

// The launcher's application context: identity, the window "main", the page's grant and the embedded page.
shell::AppContext make_app_context();

}  // namespace dunekit::app
