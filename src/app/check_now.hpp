#pragma once

#include "shell/shell.hpp"

namespace dunekit::app {

// The setup hook's work: runs the update check, shapes the window for its outcome and registers
// UpdaterState. Always completes.
void check_now(shell::App& app);

}  // namespace dunekit::app
