#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "os/os.hpp"

namespace dunekit::os {

namespace {

// Owns one file descriptor for the length of one operation.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Must run before any other call that may change errno. In a return statement the text is built
// before the local FileDescriptor closes, so that close cannot alter it.
std::string last_error() {
    return std::strerror(errno);
}

// Reads an open descriptor to its end. The file may grow while it is read: the limit holds for what is
// read, too.
std::expected<std::string, std::string> read_all_from(int fd, std::uint64_t max_bytes) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return content;
        // Checked before appending, so the content never exceeds the limit. With a limit of 100
        // and 90 bytes held, a read of 10 passes, while one of 20 makes 110 and fails.
        if (content.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(std::string("file too large"));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(last_error());
    // A folder opens, and fails at its first read with EISDIR.
    return read_all_from(file.get(), std::numeric_limits<std::uint64_t>::max());
}

namespace {

// Writes all the bytes to an open descriptor.
std::expected<void, std::string> write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        // A write may take only part: if 4 of 10 bytes go out, the next round sends the remaining
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked on the open
    // descriptor, so a path changed afterwards does not matter.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(last_error());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(last_error());
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("not a regular file"));
    // Refuses a file already too large before reading any of it.
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes)
        return std::unexpected(std::string("file too large"));
    return read_all_from(file.get(), max_bytes);
}

// Truncation happens at the open, so a write that fails midway leaves the old content gone;
// replace_file keeps it until the new bytes are complete.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    const FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return std::unexpected(last_error());
    return write_all_to(file.get(), bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    auto unfinished = path;
    unfinished += ".tmp";
    // Always a new file: a link planted in its place (a symbolic or a hard one) would send the bytes to
    // another file. Whatever has the name (a file left by an interrupted write, such a link) loses it first,
    // which leaves what it points to alone; what takes the name again meanwhile makes the write fail.
    const auto create = [&] {
        return ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    };
    int created = create();
    if (created < 0 && errno == EEXIST && ::unlink(unfinished.c_str()) == 0) created = create();
    {
        const FileDescriptor file(created);
        if (!file.valid()) return std::unexpected(last_error());
        auto written = write_all_to(file.get(), bytes);
        if (written && ::fsync(file.get()) != 0) written = std::unexpected(last_error());
        if (!written) {
            ::unlink(unfinished.c_str());
            return written;
        }
    }
    if (::rename(unfinished.c_str(), path.c_str()) != 0) {
        const std::string error = last_error();
        ::unlink(unfinished.c_str());
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    // Never an existing file: a link planted in its place could send the bytes anywhere the user may write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    // A handle of -1 means nothing is owned, so only the new owner closes the descriptor.
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this check, moving an object onto itself would close its own file.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    close();
}

std::expected<void, std::string> OutputFile::write_all(std::span<const char> bytes) {
    if (handle_ < 0) return std::unexpected(std::string(std::strerror(EBADF)));
    return write_all_to(static_cast<int>(handle_), {bytes.data(), bytes.size()});
}

// Can be called repeatedly: the handle becomes -1, and later writes return the EBADF text.
void OutputFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::expected<void, std::string> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    if (!file.valid()) return std::unexpected(last_error());
    // A record has one name: a second one is a hard link planted to send the lines to another file.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(last_error());
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        return std::unexpected(std::string("not a file of its own"));
    return write_all_to(file.get(), bytes);
}

namespace {

// Whether the user of the group `group` is this user alone: a group of the user's own name (the usual
// user private group) that lists no one else.
bool is_own_group(gid_t group) {
    if (group != ::getegid()) return false;
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* found_user = nullptr;
    if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size() / 2, &found_user) != 0 || !found_user)
        return false;
    ::group entry{};
    ::group* found_group = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &found_group) !=
            0 ||
        !found_group)
        return false;
    if (std::strcmp(found_group->gr_name, found_user->pw_name) != 0) return false;
    for (char** member = found_group->gr_mem; *member != nullptr; ++member)
        if (std::strcmp(*member, found_user->pw_name) != 0) return false;
    return true;
}

// Why others could have written what `status` describes; nothing when only the user (or root) could.
std::optional<std::string> written_by_others(const struct stat& status) {
    if (status.st_uid != ::geteuid() && status.st_uid != 0) return "owned by another user";
    if ((status.st_mode & S_IWOTH) != 0) return "writable by every user";
    if ((status.st_mode & S_IWGRP) != 0 && !is_own_group(status.st_gid)) return "writable by its group";
    return std::nullopt;
}

std::expected<void, PrivateReadError> check_private(int fd, std::string_view what) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(PrivateReadError{.text = last_error()});
    if (auto why = written_by_others(status))
        return std::unexpected(
            PrivateReadError{.text = std::string(what) + *why, .others_could_write = true});
    return {};
}

}  // namespace

std::expected<std::string, PrivateReadError> read_private_file(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes) {
    const auto folder_path = path.parent_path();
    const FileDescriptor folder(
        ::open(folder_path.empty() ? "." : folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::unexpected(PrivateReadError{.text = last_error()});
    if (auto checked = check_private(folder.get(), "its folder is "); !checked)
        return std::unexpected(checked.error());
    const FileDescriptor file(
        ::openat(folder.get(), path.filename().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(PrivateReadError{.text = last_error()});
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(PrivateReadError{.text = last_error()});
    if (!S_ISREG(status.st_mode)) return std::unexpected(PrivateReadError{.text = "not a regular file"});
    if (auto checked = check_private(file.get(), "it is "); !checked) return std::unexpected(checked.error());
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes)
        return std::unexpected(PrivateReadError{.text = "file too large"});
    auto content = read_all_from(file.get(), max_bytes);
    if (!content) return std::unexpected(PrivateReadError{.text = std::move(content.error())});
    return std::move(*content);
}

}  // namespace dunekit::os
