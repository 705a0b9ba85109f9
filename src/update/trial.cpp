/*
 * Settles the trial of a newly installed version from small text records kept beside the
 * executable. A start can ask whether its version is still on trial, append its proof to the trial
 * record, or finish a trial that nothing watches any more by tidying up or putting the old
 * executable back. A second record lists versions that failed, and entries older than a new offer
 * are dropped from it. The same code also runs as the trial watch when the executable bears that
 * name. State passes between processes through these files alone, so the order in which they are
 * written and removed matters.
 */
#include "update/trial.hpp"

#include <fmt/format.h>

#include "os/trial_records.hpp"
#include "text/text.hpp"
#include "update/update_log.hpp"
#include "update/version.hpp"

namespace dunekit::update {

namespace {

// The records are a few lines; anything larger is not one of ours.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

// The views point into `text`, so its buffer must outlive the result. "a\nb" gives only "a".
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

namespace {

struct TrialRecord {
    std::string version;                // as offered; empty when the record is not one
    std::optional<std::string> proven;  // the version the new process reported, when it has
};

// An empty version is the sign of no usable record: the file could not be read, or its first whole
// line is not a trial line.
TrialRecord read_trial_record(const std::filesystem::path& folder) {
    TrialRecord trial;
    const auto record = os::read_regular_file(folder / os::kTrialRecordName, kRecordLimit);
    if (!record) return trial;
    const auto lines = lines_of(*record);
    if (lines.empty() || !lines[0].starts_with(os::kTrialLine)) return trial;
    trial.version = lines[0].substr(os::kTrialLine.size());
    // The first proof counts; later ones are ignored.
    for (const auto line : lines) {
        if (line.starts_with(os::kProvenLine)) {
            trial.proven = std::string(line.substr(os::kProvenLine.size()));
            break;
        }
    }
    return trial;
}

}  // namespace

bool is_on_trial(const std::filesystem::path& folder) {
    const auto trial = read_trial_record(folder);
    // Any report ends this state, even one naming another version than the offered one.
    return !trial.version.empty() && !trial.proven && os::trial_is_watched(folder / os::kTrialRecordName);
}

LeftTrial finish_left_trial(const std::filesystem::path& executable, std::string_view running_version) {
    const auto folder = executable.parent_path();
    const auto record = folder / os::kTrialRecordName;
    const auto old_file = folder / os::kOldExecutableName;
    // With an error code, a failed lookup reads as false instead of throwing.
    std::error_code error;
    const bool old_kept = std::filesystem::is_regular_file(old_file, error);
    if (!std::filesystem::exists(record, error)) {
        if (!old_kept) return LeftTrial::None;
        // The record goes before the old file when a trial ends: this one ended.
        (void)os::remove_file(old_file);
        return LeftTrial::Tidied;
    }
    // A live watcher still decides this trial, so its files are left alone.
    if (os::trial_is_watched(record)) return LeftTrial::None;
    const auto trial = read_trial_record(folder);
    // A missing proof never equals a version, and a proof of another one does not count either:
    // offered 1.5.0 with proven 1.4.0 falls through to the checks below.
    if (!trial.version.empty() && trial.proven == trial.version) {
        (void)os::remove_file(folder / os::kFailedRecordName);  // as the waiter does after a proof
        (void)os::remove_file(record);
        (void)os::remove_file(old_file);
        return LeftTrial::Tidied;
    }
    if (trial.version.empty() || trial.version != text::loggable(running_version)) {
        // Not this executable's trial: it was put in place since (a new install over a folder left
        // mid-trial), and the old file beside it belongs to another update; putting that back would undo it.
        (void)os::remove_file(record);
        (void)os::remove_file(old_file);
        return LeftTrial::Tidied;
    }
    if (old_kept) {
        // The record stays too, so the next start can try again.
        if (!os::put_back_old(old_file, executable)) return LeftTrial::None;  // the only good copy stays
        write_update_log(
            fmt::format("trial cut short remote={} end=watch gone", text::loggable(trial.version)));
    }
    (void)os::remove_file(record);
    // The record goes only after the old executable is back. If the run stops in between, the next
    // start is the old version, which differs from the recorded one, and the mismatch branch above
    // tidies up.
    return old_kept ? LeftTrial::PutBack : LeftTrial::Tidied;
}

// The closing newline is part of the proof: lines_of passes over a line without one.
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
        // The version ends at the first tab; a line with no tab, or nothing before it, names no
        // version.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        versions.emplace_back(line.substr(0, tab));
    }
    return versions;
}

void forget_failures_older_than(const std::filesystem::path& folder, std::string_view offered) {
    const auto file = folder / os::kFailedRecordName;
    const auto record = os::read_regular_file(file, kRecordLimit);
    if (!record) return;
    const auto newest = parse_version(offered);
    std::string kept;
    for (const auto line : lines_of(*record)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        // Only strictly older versions go: an offer of 1.5.0 drops 1.4.0 but keeps a failure of
        // 1.5.0 itself.
        if (is_newer_version(newest, parse_version(line.substr(0, tab)))) continue;
        kept += line;
        kept += '\n';
    }
    // Each kept line adds its length and one newline, so equal sizes mean that nothing was dropped
    // and the file need not be written. Malformed lines and an unfinished last line count as
    // dropped.
    if (kept.size() == record->size()) return;
    if (kept.empty())
        (void)os::remove_file(file);
    else
        (void)os::replace_file(file, kept);
}

namespace {

// Takes a version already in loggable form, as read back from the record or made by
// swap_trial_for. Both log prefixes stop at the equals sign so that the reason can follow.
os::SwapTrial trial_of_recorded(const std::string& recorded) {
    return os::SwapTrial{
        .version = recorded,
        .log_file = update_log_path(),
        .rollback_log_prefix = fmt::format("rolled back remote={} failure=", recorded),
        .cut_short_log_prefix = fmt::format("trial cut short remote={} end=", recorded),
    };
}

}  // namespace

os::SwapTrial swap_trial_for(std::string_view version) {
    return trial_of_recorded(text::loggable(version));
}

// The executable's own file name selects this role. Every empty result tells the caller that this
// process is not the watch, or that it found nothing it could watch.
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
    // The last executable line wins, unlike the proof, where the first does. A name with a folder
    // in it, such as "sub/app", differs from its own filename() and is turned down below.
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
