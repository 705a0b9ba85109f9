#include "app/check_now.hpp"

#include "app/updater_state.hpp"
#include "app/window_shapes.hpp"
#include "update/check.hpp"

namespace dunekit::app {

void check_now(shell::App& app) {
    auto outcome = update::run_update_check(app.resource_dir());
    shape_for_setup(app, outcome.pending.has_value());
    // A second registration would be discarded; the first record stays.
    app.state().manage(
        std::make_shared<UpdaterState>(std::move(outcome.assets_dir), std::move(outcome.pending)));
}

}  // namespace dunekit::app
