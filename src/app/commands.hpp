#pragma once
// The page commands: one table of name and body, served through the shell's dispatcher.

#include "shell/shell.hpp"

namespace dunekit::app {

// Handles the invocation when its name is one of the commands (matched exactly), answering once.
bool dispatch(shell::Invocation& invocation);

}  // namespace dunekit::app
