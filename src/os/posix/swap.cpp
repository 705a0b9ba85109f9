// The swap on POSIX systems. A running executable's file may be replaced while it runs, so the update
// file takes its place by one rename within the folder: at every moment the path holds either the old or
// the new executable. The old file stays beside it under a second name (a hard link: no copy) until the
// new version has proven itself. The update file is flushed before the rename and the folder after it,
// so that a power loss cannot leave a partly written executable in place.
//
// A small waiter, forked before the rename and detached in a session of its own, starts the executable in
// place once this process has ended and watches it on trial: the new process appends "proven <version>"
// to the trial record when its page has answered. Until then, a crash, an end, a hang past the limit or
// another version makes the waiter put the old file back by one rename, record the failure, log it and
// become the old program (exec): it starts once, with nothing left to supervise.
//
// The waiter and this process share a pipe. The waiter first reads one byte: "go" once the rename has
// succeeded; end of file (the rename failed, or this process died) ends the waiter without a restart.
// Then it waits for end of file again, which comes when the last holder of the write end, this process,
// has ended; the write end is closed on exec, so no program this process starts keeps it open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "os/install_lock.hpp"
#include "os/os.hpp"
#include "os/posix/swap_steps.hpp"
#include "os/trial_records.hpp"
#include "os/waiter_text.hpp"

namespace dunekit::os {

namespace {

constexpr char kGo = 'g';
constexpr int kWaitLimitMs = 120'000;  // the old process normally ends within a second
constexpr long kWatchStepNs = 20'000'000;
constexpr long long kLockWaitMs = 5'000;

std::string error_text(int error) {
    return std::strerror(error);
}

// Stops the calling process at the chosen step; async-signal-safe, as the waiter needs.
void stop_at_step(SwapStep step, SwapStep stop_at, bool announce) {
    if (step != stop_at) return;
    if (announce) {
        LineBuffer line;
        line.add("waiter ");
        line.add_number(::getpid());
        line.add("\n");
        (void)!::write(1, line.text, line.length);
    }
    ::raise(SIGSTOP);
}

// Everything the waiter needs, prepared before the fork: after it only async-signal-safe calls are made.
struct WaiterPlan {
    const char* executable;
    const char* old_file;
    const char* folder;
    const char* trial_record;
    const char* failed_record;
    const char* log_file;
    const char* version;
    const char* rollback_log_prefix;
    const char* cut_short_log_prefix;
    const char* lock_file;  // the install's lock file, which the launcher holds
    dev_t lock_device;
    ino_t lock_inode;
    long long trial_limit_ms;
    SwapStep stop_at;
};

void sync_folder(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Appends to a record or the log as append_to_file does: never through a symbolic link or to a file with a
// second name (a planted hard link).
void append_text(const char* path, const LineBuffer& line, bool durable) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
        (void)!::write(fd, line.text, line.length);
    if (durable) (void)::fsync(fd);
    ::close(fd);
}

long long clock_ms(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The version the new process reported, when it has: the text after "\nproven " up to its line feed.
// Empty when the record holds no whole report yet.
bool read_report(const char* trial_record, LineBuffer& reported) {
    char record[LineBuffer::kCapacity];
    const int fd = ::open(trial_record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, record, sizeof record);
    ::close(fd);
    if (n <= 0) return false;
    return find_report(record, static_cast<std::size_t>(n), reported);
}

// The ended program's lock on the install (install_lock.cpp) may be released a moment after the end
// of its pipe is seen: the kernel lets go of an ended process's files one by one, the pipe's first. The new
// program would find the install taken and end at once, so the waiter waits for the lock to be free, for a
// bounded time (another launcher may hold it for good), and lets go of it again before the start.
void wait_for_install_lock(const char* lock_file) {
    const int fd = ::open(lock_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    for (long long waited = 0; waited < kLockWaitMs; waited += kWatchStepNs / 1'000'000) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const timespec step{.tv_sec = 0, .tv_nsec = kWatchStepNs};
        ::nanosleep(&step, nullptr);
    }
    ::close(fd);  // releases the lock, if taken
}

void kill_group(pid_t child) {
    ::kill(-child, SIGKILL);  // the new program and what it started (its web processes)
    ::kill(child, SIGKILL);
}

// How a trial that did not prove itself ended.
enum class TrialEnd {
    Failed,    // crashed, ended with an error, hung or reported another version
    CutShort,  // ended as asked, before it could prove itself: by its user (code 0) or its session (a signal)
};

// A program asked to end is no failed program: the user closed its window (it then ends with code 0), or
// the session ended or a service manager stopped it (these signals).
TrialEnd judge_end(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? TrialEnd::CutShort : TrialEnd::Failed;
    const int signal_number = WTERMSIG(status);
    return signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT ? TrialEnd::CutShort
                                                                                          : TrialEnd::Failed;
}

// Starts the new version and watches it until it proves itself or fails. Returns on failure with its
// description in `failure` and how it ended; on success it tidies up and ends the waiter.
TrialEnd supervise(const WaiterPlan& plan, LineBuffer& failure) {
    const pid_t child = ::fork();
    if (child < 0) {
        failure.add("no-start");
        return TrialEnd::Failed;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        char* const arguments[] = {const_cast<char*>(plan.executable), nullptr};
        ::execv(plan.executable, arguments);
        ::_exit(127);
    }
    ::setpgid(child, child);
    stop_at_step(SwapStep::TrialStarted, plan.stop_at, true);
    const long long started = clock_ms(CLOCK_MONOTONIC);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        LineBuffer reported;
        // Read after the end is seen, so that a report made just before a quick end still counts.
        if (read_report(plan.trial_record, reported)) {
            if (reported.equals(plan.version)) {
                ::unlink(plan.failed_record);  // a newer version proved itself: nothing is held back now
                ::unlink(plan.trial_record);
                ::unlink(plan.old_file);  // last: once it is gone, the trial has ended
                sync_folder(plan.folder);
                ::_exit(0);
            }
            kill_group(child);
            ::waitpid(child, nullptr, 0);
            failure.add("version ");
            failure.add(reported.text, reported.length);
            return TrialEnd::Failed;
        }
        if (ended == child) {
            if (WIFSIGNALED(status)) {
                failure.add("signal ");
                failure.add_number(WTERMSIG(status));
            } else {
                failure.add("exit ");
                failure.add_number(WEXITSTATUS(status));
            }
            kill_group(child);  // what it left running
            return judge_end(status);
        }
        if (clock_ms(CLOCK_MONOTONIC) - started > plan.trial_limit_ms) {
            kill_group(child);
            ::waitpid(child, nullptr, 0);
            failure.add("hang");
            return TrialEnd::Failed;
        }
        const timespec step{.tv_sec = 0, .tv_nsec = kWatchStepNs};
        ::nanosleep(&step, nullptr);
    }
}

// Appends "[<seconds>] <prefix><failure>" to the update log.
void log_trial_end(const WaiterPlan& plan, long long seconds, const char* prefix, const LineBuffer& failure) {
    LineBuffer log;
    log.add("[");
    log.add_number(seconds);
    log.add("] ");
    log.add(prefix);
    log.add(failure.text, failure.length);
    log.add("\n");
    append_text(plan.log_file, log, false);
}

// Puts the old executable back and logs how the trial ended. A trial cut short by a request to end leaves no
// record of a failure and starts nothing: the user, or the session, asked for the end. A failure is
// recorded, and the waiter becomes the old program.
[[noreturn]] void roll_back(const WaiterPlan& plan, const LineBuffer& failure, TrialEnd end) {
    const bool restored = ::rename(plan.old_file, plan.executable) == 0;
    sync_folder(plan.folder);
    const long long seconds = clock_ms(CLOCK_REALTIME) / 1000;
    if (end == TrialEnd::CutShort) {
        log_trial_end(plan, seconds, plan.cut_short_log_prefix, failure);
        ::unlink(plan.trial_record);
        sync_folder(plan.folder);
        ::_exit(0);
    }

    LineBuffer record;
    record.add(plan.version);
    record.add("\t");
    record.add_number(seconds);
    record.add("\t");
    record.add(failure.text, failure.length);
    record.add("\n");
    append_text(plan.failed_record, record, true);

    log_trial_end(plan, seconds, plan.rollback_log_prefix, failure);
    ::unlink(plan.trial_record);
    if (!restored) ::_exit(1);  // nothing to go back to: the failed version is recorded, no start

    char* const arguments[] = {const_cast<char*>(plan.executable), nullptr};
    ::execv(plan.executable, arguments);
    ::_exit(127);
}

// A launcher started without a standard stream reused its number for something of its own, the install's
// lock first of all: such a number, or one left closed, becomes the null device.
void replace_borrowed_standard_streams(const WaiterPlan& plan) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat status {};
        const bool open = ::fstat(fd, &status) == 0;
        if (open && !(status.st_dev == plan.lock_device && status.st_ino == plan.lock_inode)) continue;
        if (open) ::close(fd);
        const int null_device = ::open("/dev/null", O_RDWR);  // not closed on exec: the new version's
        if (null_device >= 0 && null_device != fd) {
            ::dup2(null_device, fd);
            ::close(null_device);
        }
    }
}

[[noreturn]] void run_waiter(int from_parent, int parent_end, const WaiterPlan& plan) {
    ::setsid();           // survives the end of the launcher's session and process group
    ::close(parent_end);  // only the launcher may hold the write end, or its end is never seen

    // Hold nothing of the launcher's but the pipe and the standard streams, which the new version shares
    // (its display connection would keep its window alive, its install lock would keep the new version out).
    if (from_parent != 3) {
        ::dup2(from_parent, 3);
        if (from_parent < 3) ::close(from_parent);
        from_parent = 3;
    }
    replace_borrowed_standard_streams(plan);
    if (::close_range(4, UINT_MAX, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }
    // The trial record stays locked for as long as this waiter lives: a start that finds it unlocked knows
    // that nothing but itself will finish the trial (trial_is_watched).
    const int watching = ::open(plan.trial_record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (watching >= 0) {
        while (::flock(watching, LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    stop_at_step(SwapStep::WaiterStarted, plan.stop_at, true);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(from_parent, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || byte != kGo) ::_exit(0);  // the swap did not happen: nothing to start
    stop_at_step(SwapStep::WaiterWaiting, plan.stop_at, true);

    pollfd ended{.fd = from_parent, .events = POLLIN, .revents = 0};
    int waited;
    do {
        waited = ::poll(&ended, 1, kWaitLimitMs);
    } while (waited < 0 && errno == EINTR);
    ::close(from_parent);
    wait_for_install_lock(plan.lock_file);
    stop_at_step(SwapStep::ProgramEnded, plan.stop_at, true);

    // The new program starts as a fresh process would: default signal handling, nothing blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    LineBuffer failure;
    const TrialEnd end = supervise(plan, failure);
    roll_back(plan, failure, end);
}

class Pipe {
  public:
    int read_end = -1;
    int write_end = -1;
    ~Pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

// Flushes a file's content (or a folder's entries) to disk.
std::expected<void, std::string> flush(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return std::unexpected(error_text(errno));
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return std::unexpected(error_text(error));
    return {};
}

// Keeps the running executable's file under the old name: a second hard link, made anew each time.
std::expected<void, std::string> keep_old(const std::filesystem::path& executable,
                                          const std::filesystem::path& old_file) {
    if (::unlink(old_file.c_str()) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
    if (::link(executable.c_str(), old_file.c_str()) == 0) return {};
    // A file system without hard links: a copy, flushed like the update file.
    std::error_code failed;
    std::filesystem::copy_file(executable, old_file, failed);
    if (failed) return std::unexpected(failed.message());
    return flush(old_file, 0);
}

}  // namespace

std::expected<void, std::string> swap_in_and_restart(const std::filesystem::path& update_file,
                                                     const std::filesystem::path& executable,
                                                     const SwapTrial& trial) {
    return swap_in_and_restart_stopping(update_file, executable, trial, SwapStep::None, kTrialLimit);
}

std::expected<void, std::string> swap_in_and_restart_stopping(const std::filesystem::path& update_file,
                                                              const std::filesystem::path& executable,
                                                              const SwapTrial& trial, SwapStep stop_at,
                                                              std::chrono::milliseconds trial_limit) {
    if (trial.version.find_first_of("\t\n") != std::string::npos)
        return std::unexpected(std::string("version not recordable"));
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0) return std::unexpected(error_text(errno));
    if (::chmod(update_file.c_str(), current.st_mode & 07777) != 0) return std::unexpected(error_text(errno));
    stop_at_step(SwapStep::ModeCopied, stop_at, false);

    // Prepared before the fork: the waiter allocates nothing.
    const auto folder = executable.parent_path();
    struct stat folder_status {};
    if (::stat(folder.c_str(), &folder_status) != 0) return std::unexpected(error_text(errno));
    const std::string lock_text = (folder / kInstallLockName).string();
    struct stat lock_status {};
    (void)::lstat(lock_text.c_str(), &lock_status);  // none: no lock to hand over
    const std::string executable_text = executable.string(), folder_text = folder.string(),
                      old_text = (folder / kOldExecutableName).string(),
                      trial_text = (folder / kTrialRecordName).string(),
                      failed_text = (folder / kFailedRecordName).string(), log_text = trial.log_file.string();
    const WaiterPlan plan{
        .executable = executable_text.c_str(),
        .old_file = old_text.c_str(),
        .folder = folder_text.c_str(),
        .trial_record = trial_text.c_str(),
        .failed_record = failed_text.c_str(),
        .log_file = log_text.c_str(),
        .version = trial.version.c_str(),
        .rollback_log_prefix = trial.rollback_log_prefix.c_str(),
        .cut_short_log_prefix = trial.cut_short_log_prefix.c_str(),
        .lock_file = lock_text.c_str(),
        .lock_device = lock_status.st_dev,
        .lock_inode = lock_status.st_ino,
        .trial_limit_ms = trial_limit.count(),
        .stop_at = stop_at,
    };
    // Undoes the trial's files when the swap does not happen.
    auto give_up = [&](std::string error) {
        ::unlink(trial_text.c_str());
        ::unlink(old_text.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto kept = keep_old(executable, old_text); !kept) return give_up(kept.error());
    // Whole or not at all, through a new file renamed over the old one (flushed before the rename).
    if (auto recorded = replace_file(trial_text, std::string(kTrialLine) + trial.version + "\n"); !recorded)
        return give_up(recorded.error());
    if (auto flushed = flush(update_file, 0); !flushed) return give_up(flushed.error());
    stop_at_step(SwapStep::OldKept, stop_at, false);

    Pipe pipe;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return give_up(error_text(errno));
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];

    const pid_t waiter = ::fork();
    if (waiter < 0) return give_up(error_text(errno));
    if (waiter == 0) run_waiter(pipe.read_end, pipe.write_end, plan);
    ::close(pipe.read_end);
    pipe.read_end = -1;
    stop_at_step(SwapStep::WaiterForked, stop_at, false);

    if (::rename(update_file.c_str(), executable.c_str()) != 0) {
        return give_up(error_text(errno));  // closing the pipe ends the waiter
    }
    // The rename is on disk before the old program ends; a failure to flush leaves it to the system.
    (void)flush(folder, O_DIRECTORY);
    stop_at_step(SwapStep::Renamed, stop_at, false);
    ssize_t sent;
    do {
        sent = ::write(pipe.write_end, &kGo, 1);
    } while (sent < 0 && errno == EINTR);
    // The write end stays open, unclosed by any exec, until this process ends.
    pipe.write_end = -1;
    stop_at_step(SwapStep::WaiterTold, stop_at, false);
    // Only a waiter that died before reading could refuse the byte; the new executable is then in place
    // and starts at the next start of the program.
    if (sent != 1) return std::unexpected(std::string("the restart could not be arranged"));
    return {};
}

bool trial_is_watched(const std::filesystem::path& record) {
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int taken;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    const bool held_elsewhere = taken != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of the lock, when this process took it
    return held_elsewhere;
}

std::expected<void, std::string> put_back_old(const std::filesystem::path& old_file,
                                              const std::filesystem::path& executable) {
    if (::rename(old_file.c_str(), executable.c_str()) != 0) return std::unexpected(error_text(errno));
    (void)flush(executable.parent_path(), O_DIRECTORY);
    return {};
}

std::expected<void, std::string> restart_as(const std::filesystem::path& executable) {
    char* const arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    ::execv(executable.c_str(), arguments);
    return std::unexpected(error_text(errno));
}

// The forked waiter above watches a trial on POSIX systems; nothing starts a separate watch.
std::expected<int, std::string> watch_trial(const std::filesystem::path&, const SwapTrial&,
                                            std::chrono::milliseconds) {
    return std::unexpected(std::string("the waiter watches a trial on this system"));
}

}  // namespace dunekit::os
