// Process entry: takes the install's lock, builds the application context, hands it to the shell with the
// command dispatcher and the setup hook, and gives the main thread to the shell's event loop.

#include <cstdio>
#include <optional>

#include "app/app_context.hpp"
#include "app/check_now.hpp"
#include "app/commands.hpp"
#include "os/install_lock.hpp"
#include "os/os.hpp"
#include "shell/shell.hpp"
#include "update/trial.hpp"

int main() {
    // Desktops and service managers may start the program without standard streams: the install's lock
    // must not take one's number, or the waiter of an update would hold it on in the new version's way.
    dunekit::os::open_standard_streams();
    // On Windows the swap script starts a copy of this program to watch a new version on trial.
    if (const auto watched = dunekit::update::watch_trial_when_asked()) return *watched;
    // One launcher per install: a second one would download and swap over the first one's files. A
    // second start brings the first one's window forward and ends.
    std::optional<dunekit::os::InstallLock> lock;
    if (const auto folder = dunekit::update::executable_folder()) {
        auto taken = dunekit::os::InstallLock::try_take(*folder);
        if (taken && !*taken) {
            if (!dunekit::os::InstallLock::ask_holder_to_show(*folder))
                std::fputs("DuneKIT already runs from this folder\n", stderr);
            return 0;
        }
        if (taken) lock = std::move(*taken);  // a folder without write access holds no update either
    }
    // What a killed waiter left of an update on trial is finished before anything reads the records.
    if (const auto executable = dunekit::os::executable_path(); executable && lock) {
        if (dunekit::update::finish_left_trial(*executable) == dunekit::update::LeftTrial::PutBack) {
            lock.reset();  // the old executable takes it (Windows: it starts while this process still runs)
            const auto restarted = dunekit::os::restart_as(*executable);
            if (restarted) return 0;
            std::fputs(("restarting the previous version failed: " + restarted.error() + "\n").c_str(),
                       stderr);
            return 1;
        }
    }
    // The context is a handful of constants and a table of spans: it needs no stack of its own.
    const auto context = dunekit::app::make_app_context();
    const std::string error = dunekit::shell::run(context, dunekit::app::dispatch, dunekit::app::check_now);
    dunekit::os::fatal("running the application failed: " + error);
}
