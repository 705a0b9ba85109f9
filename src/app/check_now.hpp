#pragma once

#include "shell/shell.hpp"

namespace dunekit::app {

// The setup hook's work: runs the update check (off the main thread, network time included) and returns
// the step that shapes the window for its outcome and registers UpdaterState on the main thread.
// Always completes.
shell::SetupFinish check_now(shell::App& app);

}  // namespace dunekit::app
