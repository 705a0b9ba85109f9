#include "app/update_commands.hpp"

#include "os/os.hpp"
#include "update/update_log.hpp"

namespace dunekit::app {

shell::Reply start_download(shell::App& app, const std::shared_ptr<UpdaterState>& state,
                            update::DownloadSettings settings) {
    auto manifest = state->pending();
    if (!manifest) return std::unexpected("Kein Update ausstehend");
    // A start while a download runs (a reloaded page asks again) joins it: its events reach the page.
    if (!state->begin_download()) return "null";
    // A scheme that never answered in the check costs its wait once, not again for every file.
    settings.schemes = state->schemes();
    // The job owns its copy of the update; the application outlives it (the process ends with the loop).
    auto job = [&app, state, manifest = std::move(*manifest), settings = std::move(settings)] {
        const update::DownloadReport report{
            .emit = [&app](std::string_view event,
                           std::string payload) { app.emit(event, std::move(payload)); },
            .verified =
                [state](update::VerifiedUpdate verified) { state->set_verified(std::move(verified)); },
            .log = [](std::string_view line) { update::write_update_log(line); },
        };
        update::run_download(manifest, settings, report);
        state->end_download();
    };
    if (const auto started = os::spawn_detached_thread("dunekit-update", std::move(job)); !started)
        os::fatal("update thread");
    return "null";
}

shell::Reply apply_update(shell::App& app, UpdaterState& state, bool hide_notes,
                          const update::ApplySettings& settings) {
    if (hide_notes) {
        if (const auto pending = state.pending())
            update::write_notes_hidden_marker(state.assets_dir(), pending->version);
    }
    const auto downloaded = state.downloaded();
    if (!downloaded) return std::unexpected(std::string(update::kNoUpdateFile));
    // Only the file this run downloaded and verified is ever installed, whatever path the page names.
    const auto verified = state.verified();
    if (!verified || verified->file_text != *downloaded)
        return std::unexpected(std::string(update::kNoUpdateFile));

    if (!state.begin_swap()) return "null";  // the first press is already installing it
    if (auto installed = update::install_update(*verified, settings); !installed) {
        state.abandon_swap();
        return std::unexpected(std::move(installed.error()));
    }
    app.exit(0);
    return "null";
}

}  // namespace dunekit::app
