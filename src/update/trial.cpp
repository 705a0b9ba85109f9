#include "update/trial.hpp"

#include <fmt/format.h>

#include "os/trial.hpp"
#include "text/text.hpp"
#include "update/update_log.hpp"

namespace dunekit::update {

namespace {

// The records are a few lines; anything larger is not one of ours.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;  // a line still being written is no line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::optional<std::filesystem::path> executable_folder() {
    const auto executable = os::executable_path();
    if (!executable || !executable->has_parent_path()) return std::nullopt;
    return executable->parent_path();
}

bool is_on_trial(const std::filesystem::path& folder) {
    const auto record = os::read_regular_file(folder / os::kTrialRecordName, kRecordLimit);
    if (!record) return false;
    const auto lines = lines_of(*record);
    if (lines.empty() || !lines[0].starts_with(os::kTrialLine)) return false;
    for (const auto line : lines)
        if (line.starts_with(os::kProvenLine)) return false;
    return true;
}

void report_running_version(const std::filesystem::path& folder, std::string_view version) {
    const auto record = folder / os::kTrialRecordName;
    if (!std::filesystem::exists(record)) return;
    (void)os::append_to_file(record, fmt::format("{}{}\n", os::kProvenLine, text::loggable(version)));
}

std::vector<std::string> failed_versions(const std::filesystem::path& folder) {
    std::vector<std::string> versions;
    const auto record = os::read_regular_file(folder / os::kFailedRecordName, kRecordLimit);
    if (!record) return versions;
    for (const auto line : lines_of(*record)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        versions.emplace_back(line.substr(0, tab));
    }
    return versions;
}

namespace {

os::SwapTrial trial_of_recorded(const std::string& recorded) {
    return os::SwapTrial{
        .version = recorded,
        .log_file = update_log_path(),
        .rollback_log_prefix = fmt::format("rolled back remote={} failure=", recorded),
    };
}

}  // namespace

os::SwapTrial swap_trial_for(std::string_view version) {
    return trial_of_recorded(text::loggable(version));
}

std::optional<int> watch_trial_when_asked(std::chrono::milliseconds limit) {
    const auto executable = os::executable_path();
    if (!executable || executable->filename() != std::filesystem::path(os::kTrialWatchName))
        return std::nullopt;
    const auto folder = executable->parent_path();
    const auto record = os::read_regular_file(folder / os::kTrialRecordName, kRecordLimit);
    if (!record) return std::nullopt;
    const auto lines = lines_of(*record);
    if (lines.empty() || !lines[0].starts_with(os::kTrialLine)) return std::nullopt;
    const std::string version(lines[0].substr(os::kTrialLine.size()));
    std::filesystem::path name;
    for (const auto line : lines)
        if (line.starts_with(os::kExecutableLine))
            name = std::string(line.substr(os::kExecutableLine.size()));
    // Only a file of this folder is ever started, whatever the record says.
    if (version.empty() || name.empty() || name != name.filename() || name == "." || name == "..")
        return std::nullopt;
    const auto watched = os::watch_trial(folder / name, trial_of_recorded(version), limit);
    if (!watched) return std::nullopt;
    return *watched;
}

}  // namespace dunekit::update
