#pragma once
// How the web view composites the page, chosen for the machine it runs on.

#include <webkit2/webkit2.h>

#include <string>

namespace dunekit::shell::gtk {

// Sets the web view's compositing policy before the page loads. Returns what was chosen and why, for the
// trace.
std::string choose_compositing(WebKitSettings* settings);

}  // namespace dunekit::shell::gtk
