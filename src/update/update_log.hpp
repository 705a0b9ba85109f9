#pragma once
// The update log "dunekit-update.log" beside the executable: one line per decision of the update check.

#include <filesystem>
#include <string_view>

namespace dunekit::update {

// Where the log is written: the running executable's folder, or the relative file name when that folder
// cannot be determined.
std::filesystem::path update_log_path();

// Appends "[<UTC seconds since 1970>] <message>\n", opening and closing the file for this one line. The
// message is written as given, but for the passwords of addresses in it, which are masked. Every failure is
// silent: the line is lost and the caller goes on.
void write_update_log(std::string_view message);

}  // namespace dunekit::update
