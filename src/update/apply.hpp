#pragma once
// Installing a downloaded update: the marker that asks the new version to hide its notes, and the swap
// of the verified update file into the running executable's place.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/os.hpp"
#include "update/download.hpp"

namespace dunekit::update {

inline constexpr std::string_view kNoUpdateFile = "Keine Update-Datei";
inline constexpr std::string_view kNotAProgramHere = "Update ist kein Programm für dieses System";
inline constexpr std::string_view kNotesHiddenFileName = "notes_hidden.txt";

struct ApplySettings {
    // The base64 lines of the keys that may sign releases, parted by commas.
    std::string public_key;
    std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
    // Puts the update file in the executable's place and arranges the restart on trial.
    std::function<std::expected<void, std::string>(const std::filesystem::path& update_file,
                                                   const std::filesystem::path& executable,
                                                   const os::SwapTrial& trial)>
        swap;
};

// The settings of the shipped program: its built-in key, the real executable path and swap.
ApplySettings default_apply_settings();

// Writes "notes_hidden.txt" into the assets folder: the version and one line feed. A failure is silent.
void write_notes_hidden_marker(const std::filesystem::path& assets_dir, std::string_view version);

// Checks the verified update file once more and swaps it in. Fails with "exe dir fehlt", "Keine
// Update-Datei" (the file changed or vanished since its check), "Update ist kein Programm für dieses
// System" (signed, but not something this system can start: the file is deleted) or the system's own
// text; the running executable is then left as it was.
std::expected<void, std::string> install_update(const VerifiedUpdate& update, const ApplySettings& settings);

}  // namespace dunekit::update
