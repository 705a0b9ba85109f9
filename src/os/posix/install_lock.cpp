#include "os/install_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "os/posix/show_signal.hpp"

namespace dunekit::os {

namespace {

std::string error_text(int error) {
    return std::string(std::strerror(error));
}

// The lock file as only this user's regular file: opened without following a link and without waiting (a
// FIFO put there would block), closed on exec (no program this one starts inherits it).
std::expected<int, std::string> open_lock_file(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error_text(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error_text(error));
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(path.string() + " is not a lock file of this user");
    }
    if ((status.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    return fd;
}

// Until the shell answers the signal, a start that asks finds it absorbed instead of ending this process.
void absorb_show_signal() {
    struct sigaction absorbed {};
    absorbed.sa_handler = [](int) {};
    sigemptyset(&absorbed.sa_mask);
    absorbed.sa_flags = SA_RESTART;
    (void)::sigaction(kShowSignal, &absorbed, nullptr);
}

// The holder's number in the lock file, for a later start to ask it to show its window.
void name_holder(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

std::expected<std::optional<InstallLock>, std::string> InstallLock::try_take(
    const std::filesystem::path& folder) {
    // A file in the folder, not the folder: locking that needs only read access to it, which every user
    // of the machine may have; this file is readable by its owner alone.
    auto opened = open_lock_file(folder / kInstallLockName, O_RDWR | O_CREAT);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    int taken;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<InstallLock>();
        return std::unexpected(error_text(error));
    }
    absorb_show_signal();
    name_holder(fd);
    return std::optional<InstallLock>(InstallLock(fd));
}

bool InstallLock::ask_holder_to_show(const std::filesystem::path& folder) {
    auto opened = open_lock_file(folder / kInstallLockName, O_RDONLY);
    if (!opened) return false;
    char text[32];
    const ssize_t length = ::pread(*opened, text, sizeof text, 0);
    ::close(*opened);
    if (length <= 0) return false;
    pid_t holder = 0;
    const auto [end, error] = std::from_chars(text, text + length, holder);
    if (error != std::errc() || end == text + length || *end != '\n' || holder <= 1 || holder == ::getpid())
        return false;
    // The number may be stale (the holder ended; the lock is already someone else's): only a process
    // running this very executable is asked, never another program that took the number since.
    std::error_code no_link;
    const auto holder_program =
        std::filesystem::read_symlink("/proc/" + std::to_string(holder) + "/exe", no_link);
    const auto own_program = std::filesystem::read_symlink("/proc/self/exe", no_link);
    if (holder_program.empty() || holder_program != own_program) return false;
    return ::kill(holder, kShowSignal) == 0;
}

InstallLock::InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InstallLock::~InstallLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace dunekit::os
