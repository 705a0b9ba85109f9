// Files through the wide-character Windows APIs, so that any path the system can hold works.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <limits>

#include "os/os.hpp"
#include "os/win/handle.hpp"
#include "os/win/long_path.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os {

namespace {

using win::UniqueHandle;

// Others may read, write and delete while we hold a file: the update log is shared that way, and a
// reader never keeps a writer out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<std::string> failure() {
    return std::unexpected(win::last_error_text());
}

UniqueHandle open_file(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags = 0) {
    return UniqueHandle(::CreateFileW(win::api_path(path).c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr));
}

// Opens a file to write without following a link in its place: the link itself opens, and is refused.
std::expected<UniqueHandle, std::string> open_for_writing(const std::filesystem::path& path, DWORD access,
                                                          DWORD share) {
    UniqueHandle file = open_file(path, access, share, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) return failure();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return failure();
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::unexpected(std::string("the file is a symbolic link"));
    return file;
}

std::expected<void, std::string> write_all_to(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return failure();
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(written);
    }
    return {};
}

// Reads an open file to its end. The file may grow while it is read: the limit holds for what is read, too.
std::expected<std::string, std::string> read_all_from(HANDLE file, std::uint64_t max_bytes) {
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return failure();
        if (n == 0) return content;
        if (content.size() + n > max_bytes) return std::unexpected(std::string("file too large"));
        content.append(buffer, n);
    }
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    // A folder cannot be opened this way (that needs FILE_FLAG_BACKUP_SEMANTICS): it fails here.
    const UniqueHandle file = open_file(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (!file) return failure();
    return read_all_from(file.get(), std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
    // Opening never waits here: a folder fails to open this way, and devices ("NUL", "CON") and pipes are
    // told apart by their type before anything is read.
    const UniqueHandle file = open_file(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (!file) return failure();
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::unexpected(std::string("not a regular file"));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return failure();
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return std::unexpected(std::string("file too large"));
    return read_all_from(file.get(), max_bytes);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    const auto file = open_for_writing(path, GENERIC_WRITE, FILE_SHARE_READ);
    if (!file) return std::unexpected(file.error());
    if (!::SetEndOfFile(file->get())) return failure();  // the whole content: what was there goes
    return write_all_to(file->get(), bytes);
}

std::expected<void, std::string> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    // Append-only access: every write lands at the end, also when another process appends meanwhile.
    const auto file = open_for_writing(path, FILE_APPEND_DATA | SYNCHRONIZE, kShareAll);
    if (!file) return std::unexpected(file.error());
    return write_all_to(file->get(), bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    auto unfinished = path;
    unfinished += L".tmp";
    {
        const auto file = open_for_writing(unfinished, GENERIC_WRITE, FILE_SHARE_READ);
        if (!file) return std::unexpected(file.error());
        std::expected<void, std::string> written =
            ::SetEndOfFile(file->get()) ? write_all_to(file->get(), bytes) : failure();
        if (written && !::FlushFileBuffers(file->get())) written = failure();
        if (!written) {
            ::DeleteFileW(win::api_path(unfinished).c_str());
            return written;
        }
    }
    if (!::MoveFileExW(win::api_path(unfinished).c_str(), win::api_path(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto error = failure();
        ::DeleteFileW(win::api_path(unfinished).c_str());
        return error;
    }
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(win::api_path(path).c_str())) return failure();
    return {};
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    // Never an existing file: a link planted in its place could send the bytes anywhere the user may write.
    UniqueHandle file =
        open_file(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) return failure();
    return OutputFile(reinterpret_cast<std::intptr_t>(file.release()));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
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
    if (handle_ == -1) return std::unexpected(win::error_text(ERROR_INVALID_HANDLE));
    return write_all_to(reinterpret_cast<HANDLE>(handle_), {bytes.data(), bytes.size()});
}

void OutputFile::close() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace dunekit::os
