#include "update/update_log.hpp"

#include <fmt/format.h>

#include <chrono>

#include "os/os.hpp"
#include "text/text.hpp"

namespace dunekit::update {

namespace {

constexpr auto kLogName = "dunekit-update.log";

std::int64_t seconds_since_epoch() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto seconds = now.time_since_epoch().count();
    return seconds < 0 ? 0 : seconds;  // a clock set before 1970
}

}  // namespace

std::filesystem::path update_log_path() {
    const auto exe = os::executable_path();
    if (!exe || !exe->has_parent_path()) return kLogName;
    return exe->parent_path() / kLogName;
}

void write_update_log(std::string_view message) {
    // Addresses reach the log from the settings file and from the server's redirects; none may leave a
    // password there.
    const std::string line = fmt::format("[{}] {}\n", seconds_since_epoch(), text::mask_passwords(message));
    (void)os::append_to_file(update_log_path(), line);  // losing a log line must not disturb the check
}

}  // namespace dunekit::update
