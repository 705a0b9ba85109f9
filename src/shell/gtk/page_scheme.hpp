#pragma once
// Serves the embedded page to the web view under the scheme "dunekit", from memory.

#include <webkit2/webkit2.h>

#include "shell/shell_config.hpp"

namespace dunekit::shell::gtk {

inline constexpr const char* kPageScheme = "dunekit";
inline constexpr const char* kPageOrigin = "dunekit://app";

// Registers the scheme on the web context; `page` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page);

}  // namespace dunekit::shell::gtk
