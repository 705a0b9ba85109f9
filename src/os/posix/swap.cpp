// The swap on POSIX systems. A running executable's file may be replaced while it runs, so the update
// file takes its place by one rename within the folder: at every moment the path holds either the old or
// the new executable. A small waiter, forked before the rename and detached in a session of its own,
// starts the executable in place once this process has ended.
//
// The waiter and this process share a pipe. The waiter first reads one byte: "go" once the rename has
// succeeded; end of file (the rename failed, or this process died) ends the waiter without a restart.
// Then it waits for end of file again, which comes when the last holder of the write end, this process,
// has ended; the write end is closed on exec, so no program this process starts keeps it open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "os/os.hpp"
#include "os/posix/swap_steps.hpp"

namespace dunekit::os {

namespace {

constexpr char kGo = 'g';
constexpr int kWaitLimitMs = 120'000;  // the old process normally ends within a second

std::string error_text(int error) {
    return std::strerror(error);
}

// Stops the calling process at the chosen step; async-signal-safe, as the waiter needs.
void stop_at_step(SwapStep step, SwapStep stop_at, bool announce) {
    if (step != stop_at) return;
    if (announce) {
        char line[32] = "waiter ";
        char digits[16];
        int count = 0;
        for (pid_t pid = ::getpid(); pid > 0 && count < 16; pid /= 10)
            digits[count++] = static_cast<char>('0' + pid % 10);
        int at = 7;
        while (count > 0) line[at++] = digits[--count];
        line[at++] = '\n';
        (void)!::write(1, line, static_cast<std::size_t>(at));
    }
    ::raise(SIGSTOP);
}

// Everything here runs in the forked child of a threaded process: only async-signal-safe calls.
[[noreturn]] void run_waiter(int from_parent, int parent_end, const char* executable, SwapStep stop_at) {
    ::setsid();           // survives the end of the launcher's session and process group
    ::close(parent_end);  // only the launcher may hold the write end, or its end is never seen

    // Hold nothing of the launcher's (its display connection would keep its window alive).
    if (from_parent != 3) {
        ::dup2(from_parent, 3);
        from_parent = 3;
    }
    if (::close_range(4, UINT_MAX, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }

    stop_at_step(SwapStep::WaiterStarted, stop_at, true);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(from_parent, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || byte != kGo) ::_exit(0);  // the swap did not happen: nothing to start
    stop_at_step(SwapStep::WaiterWaiting, stop_at, true);

    pollfd ended{.fd = from_parent, .events = POLLIN, .revents = 0};
    int waited;
    do {
        waited = ::poll(&ended, 1, kWaitLimitMs);
    } while (waited < 0 && errno == EINTR);
    ::close(from_parent);
    stop_at_step(SwapStep::ProgramEnded, stop_at, true);

    // The new program starts as a fresh process would: default signal handling, nothing blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    char* const arguments[] = {const_cast<char*>(executable), nullptr};
    ::execv(executable, arguments);
    ::_exit(127);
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

}  // namespace

std::expected<void, std::string> swap_in_and_restart(const std::filesystem::path& update_file,
                                                     const std::filesystem::path& executable) {
    return swap_in_and_restart_stopping(update_file, executable, SwapStep::None);
}

std::expected<void, std::string> swap_in_and_restart_stopping(const std::filesystem::path& update_file,
                                                              const std::filesystem::path& executable,
                                                              SwapStep stop_at) {
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0) return std::unexpected(error_text(errno));
    if (::chmod(update_file.c_str(), current.st_mode & 07777) != 0) return std::unexpected(error_text(errno));
    stop_at_step(SwapStep::ModeCopied, stop_at, false);

    Pipe pipe;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];

    const std::string target = executable.string();  // prepared before fork: no allocation in the child
    const pid_t waiter = ::fork();
    if (waiter < 0) return std::unexpected(error_text(errno));
    if (waiter == 0) run_waiter(pipe.read_end, pipe.write_end, target.c_str(), stop_at);
    ::close(pipe.read_end);
    pipe.read_end = -1;
    stop_at_step(SwapStep::WaiterForked, stop_at, false);

    if (::rename(update_file.c_str(), executable.c_str()) != 0) {
        const int error = errno;
        return std::unexpected(error_text(error));  // closing the pipe ends the waiter
    }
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

}  // namespace dunekit::os
