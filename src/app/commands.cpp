/*
 * Maps the command names the page sends to functions and answers each call with JSON text or an
 * error. A call enters through dispatch, which looks the name up in a table, runs the body and
 * responds. Bodies that need the updater's state fetch it from the shell on each call, so this
 * code holds no state of its own.
 */
#include "app/commands.hpp"

#include <array>

#include "app/boot_state.hpp"
#include "app/update_commands.hpp"
#include "app/updater_state.hpp"
#include "app/window_shapes.hpp"
#include "build_config.hpp"
#include "update/trial.hpp"

namespace dunekit::app {
namespace {

// The JSON text for commands that succeed with nothing to tell.
constexpr const char* kNull = "null";

struct Command {
    std::string_view name;
    // Obtains its inputs through the shell (state first, then arguments) and runs the command.
    shell::Reply (*body)(shell::Invocation& invocation);
};

// Turns a plain success or failure into a reply: success becomes "null", and an error is passed on
// unchanged.
shell::Reply null_or_error(const shell::Status& status) {
    if (!status) return std::unexpected(status.error());
    return kNull;
}

shell::Reply get_boot_state(shell::Invocation& invocation) {
    const auto state = shell::managed<UpdaterState>(invocation);
    if (!state) return std::unexpected(state.error());
    return boot_state_json(**state);
}

shell::Reply prepare_update_window_command(shell::Invocation& invocation) {
    return null_or_error(prepare_update_window(invocation.app));
}

shell::Reply show_launcher_command(shell::Invocation& invocation) {
    return null_or_error(show_launcher(invocation.app));
}

// With both the state and "tmpPath" missing, the caller gets the state's error, because the
// argument is not read until the state is there.
shell::Reply mark_downloaded(shell::Invocation& invocation) {
    const auto state = shell::managed<UpdaterState>(invocation);
    if (!state) return std::unexpected(state.error());
    auto path = shell::argument<std::string>(invocation, "tmpPath");
    if (!path) return std::unexpected(path.error());
    (*state)->set_downloaded(std::move(*path));
    return kNull;
}

shell::Reply start_download_command(shell::Invocation& invocation) {
    const auto state = shell::managed<UpdaterState>(invocation);
    if (!state) return std::unexpected(state.error());
    // Passes the state's pointer itself, whereas apply_update gets a reference to the state.
    return start_download(invocation.app, *state, update::default_download_settings());
}

shell::Reply apply_update_command(shell::Invocation& invocation) {
    const auto state = shell::managed<UpdaterState>(invocation);
    if (!state) return std::unexpected(state.error());
    const auto hide_notes = shell::argument<bool>(invocation, "hideNotes");
    if (!hide_notes) return std::unexpected(hide_notes.error());
    return apply_update(invocation.app, **state, *hide_notes, update::default_apply_settings());
}

// Searched from the top by exact name. Two names may share a body: "skip_update_to_main" and
// "splash_done" both show the launcher.
constexpr std::array kCommands{
    Command{"get_boot_state", get_boot_state},
    Command{"prepare_update_window", prepare_update_window_command},
    Command{"start_download", start_download_command},
    Command{"mark_downloaded", mark_downloaded},
    Command{"apply_update", apply_update_command},
    Command{"skip_update_to_main", show_launcher_command},
    Command{"splash_done", show_launcher_command},
};

// A new version on trial proves itself once its page has had its first answer: it reports the version it
// runs as, and the waiter compares that with the version it was installed as.
void report_trial_once(shell::Invocation& invocation) {
    // Without a state there is no trial to report, and the command has already been answered, so
    // this ends silently.
    const auto state = shell::managed<UpdaterState>(invocation);
    if (!state) return;
    if (const auto folder = (*state)->take_trial_report())
        update::report_running_version(*folder, APP_VERSION);
}

}  // namespace

// Returns true for a known name even when its reply is an error. False means the name is unknown
// and no response was given here.
bool dispatch(shell::Invocation& invocation) {
    for (const Command& command : kCommands) {
        if (command.name == invocation.command) {
            invocation.respond(command.body(invocation));
            report_trial_once(invocation);
            return true;
        }
    }
    return false;
}

}  // namespace dunekit::app
