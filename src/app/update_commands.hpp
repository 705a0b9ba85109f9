#pragma once
// The bodies of the commands that download and install an update, with their settings passed in so
// that tests can aim them at a folder and a swap of their own.

#include "app/updater_state.hpp"
#include "shell/shell.hpp"
#include "update/apply.hpp"
#include "update/download.hpp"

namespace dunekit::app {

// Starts the download thread "dunekit-update" for the pending update and answers at once.
shell::Reply start_download(shell::App& app, const std::shared_ptr<UpdaterState>& state,
                            update::DownloadSettings settings);

// Writes the notes marker if asked, then swaps the verified update file in and ends the application
// with exit code 0. Anything but this run's verified update file answers "Keine Update-Datei".
shell::Reply apply_update(shell::App& app, UpdaterState& state, bool hide_notes,
                          const update::ApplySettings& settings);

}  // namespace dunekit::app
