/*
 * Reads, writes, replaces, appends to and removes files through POSIX descriptors, returning
 * either a result or the system's error text. The free functions open a path into a
 * FileDescriptor, which closes it on every return, and pass the number to a shared loop,
 * read_all_from or write_all_to. Those loops absorb interrupted calls and short transfers, so
 * callers see whole content or an error. OutputFile instead keeps its descriptor across calls and
 * passes ownership on when moved.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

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
    // Appending to the whole path keeps the temporary file in the same folder, as rename cannot
    // cross file systems.
    auto unfinished = path;
    unfinished += ".tmp";
    {
        const FileDescriptor file(
            ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid()) return std::unexpected(last_error());
        auto written = write_all_to(file.get(), bytes);
        // Flushed before the rename, so the final name is not given to content still waiting to
        // reach the disk. A failed write skips the flush and keeps its own error.
        if (written && ::fsync(file.get()) != 0) written = std::unexpected(last_error());
        if (!written) {
            ::unlink(unfinished.c_str());
            return written;
        }
    }
    if (::rename(unfinished.c_str(), path.c_str()) != 0) {
        // Saved first, because the unlink may overwrite errno.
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
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return std::unexpected(last_error());
    return write_all_to(file.get(), bytes);
}

}  // namespace dunekit::os
