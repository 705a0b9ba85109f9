#pragma once
// The page commands: one table of name and body, served through the shell's dispatcher.

#include <span>
#include <string_view>

#include "shell/shell.hpp"

namespace dunekit::app {

struct Command {
    std::string_view name;
    // Obtains its inputs through the shell (state first, then arguments) and runs the command.
    shell::Reply (*body)(shell::Invocation& invocation);
};

std::span<const Command> commands();

// Handles the invocation when its name is one of the commands (matched exactly), answering once.
bool dispatch(shell::Invocation& invocation);

}  // namespace dunekit::app
