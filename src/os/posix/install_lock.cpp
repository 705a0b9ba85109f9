#include "os/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dunekit::os {

std::expected<std::optional<InstallLock>, std::string> InstallLock::try_take(
    const std::filesystem::path& folder) {
    // The folder, not a file in it: the executable inside is replaced by rename, the folder stays, and no
    // start (one without a display included) leaves a file behind. Closed on exec: no program this one
    // starts (its web processes, the restarted launcher) inherits it.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    int taken;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<InstallLock>();
        return std::unexpected(std::string(std::strerror(error)));
    }
    return std::optional<InstallLock>(InstallLock(fd));
}

// A flock on the folder names no holder that could be asked.
bool InstallLock::ask_holder_to_show(const std::filesystem::path&) {
    return false;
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
