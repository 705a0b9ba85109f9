#include "update/apply.hpp"

#include "build_config.hpp"
#include "os/os.hpp"
#include "os/program_format.hpp"
#include "update/trial.hpp"

namespace dunekit::update {

ApplySettings default_apply_settings() {
    return ApplySettings{
        .public_key = UPDATE_PUBLIC_KEYS,
        .executable_path = os::executable_path,
        .swap = os::swap_in_and_restart,
    };
}

void write_notes_hidden_marker(const std::filesystem::path& assets_dir, std::string_view version) {
    (void)os::replace_file(assets_dir / kNotesHiddenFileName, std::string(version) + "\n");
}

std::expected<void, std::string> install_update(const VerifiedUpdate& update, const ApplySettings& settings) {
    const auto executable = settings.executable_path();
    if (!executable) return std::unexpected(executable.error());
    if (!executable->has_parent_path()) return std::unexpected(std::string("exe dir fehlt"));
    // The file has waited on disk since its check; whatever is there now must pass it again.
    if (!recheck_update(update, settings.public_key)) return std::unexpected(std::string(kNoUpdateFile));
    // A swap of what cannot start would leave the restart nothing to run.
    if (const auto runnable = os::is_program_for_this_system(update.file); !runnable || !*runnable) {
        (void)os::remove_file(update.file);
        return std::unexpected(std::string(kNotAProgramHere));
    }
    return settings.swap(update.file, *executable, swap_trial_for(update.version));
}

}  // namespace dunekit::update
