/*
 * Formats the error texts for commands that fail on an argument, an unknown name or missing state.
 */
#include <fmt/format.h>

#include "shell/shell.hpp"

namespace dunekit::shell {

// The text names the key before the command: invalid args `width` for command `resize`: not a
// number.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string unknown_command_error(std::string_view command) {
    return fmt::format("command {} not found", command);
}

std::string state_error(std::string_view command) {
    return fmt::format("state not managed for command `{}`", command);
}

}  // namespace dunekit::shell
