#pragma once

#include "shell/shell_config.hpp"

namespace dunekit::app {

// The built page, compressed into the executable at build time (generated source).
shell::EmbeddedPage embedded_page();

}  // namespace dunekit::app
