/*
 * Picks a real update check or the skipped one for a version on trial, then returns a step that
 * moves the outcome's parts into one shared UpdaterState.
 */
#include "app/check_now.hpp"

#include "app/updater_state.hpp"
#include "app/window_shapes.hpp"
#include "update/check.hpp"
#include "update/trial.hpp"

namespace dunekit::app {

shell::SetupFinish check_now(shell::App& app) {
    const auto folder = update::executable_folder();
    const bool on_trial = folder && update::is_on_trial(*folder);
    auto outcome = std::make_shared<update::CheckOutcome>(
        on_trial ? update::skip_check_on_trial(app.resource_dir())
                 : update::run_update_check(app.resource_dir(), folder));
    return [outcome, folder, on_trial](shell::App& on_main) {
        // Reads pending before the next statement moves it out, so this order matters and the step
        // can run only once.
        shape_for_setup(on_main, outcome->pending.has_value());
        auto state = std::make_shared<UpdaterState>(std::move(outcome->assets_dir),
                                                    std::move(outcome->pending), std::move(outcome->schemes));
        // Must come before manage shares the record, since the trial folder has no lock.
        if (on_trial) state->put_on_trial(*folder);
        // A second registration would be discarded; the first record stays.
        on_main.state().manage(std::move(state));
    };
}

}  // namespace dunekit::app
