// Files through the wide-character Windows APIs, so that any path the system can hold works.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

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
    // A record has one name: a second one is a hard link planted to send the lines to another file.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file->get(), &information)) return failure();
    if (information.nNumberOfLinks != 1) return std::unexpected(std::string("not a file of its own"));
    return write_all_to(file->get(), bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    auto unfinished = path;
    unfinished += L".tmp";
    // Always a new file: a link planted in its place (a symbolic or a hard one) would send the bytes to
    // another file. Whatever has the name (a file left by an interrupted write, such a link) loses it first,
    // which leaves what it points to alone; what takes the name again meanwhile makes the write fail.
    const auto create = [&] {
        return open_file(unfinished, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                         FILE_FLAG_OPEN_REPARSE_POINT);
    };
    UniqueHandle file = create();
    if (!file && ::GetLastError() == ERROR_FILE_EXISTS && ::DeleteFileW(win::api_path(unfinished).c_str()))
        file = create();
    if (!file) return failure();
    std::expected<void, std::string> written = write_all_to(file.get(), bytes);
    if (written && !::FlushFileBuffers(file.get())) written = failure();
    file.reset();  // closed before the move
    if (!written) {
        ::DeleteFileW(win::api_path(unfinished).c_str());
        return written;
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

namespace {

// The process's own user, SYSTEM, the administrators and the installer service: whoever of them owns a
// folder or may write in it can replace the program, too.
bool is_trusted(PSID sid, PSID user) {
    static const auto installer = [] {
        PSID converted = nullptr;
        // NT SERVICE\TrustedInstaller, which owns what the system installs.
        (void)::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                       &converted);
        return converted;  // kept for the life of the process
    }();
    return ::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) ||
           (installer != nullptr && ::EqualSid(sid, installer));
}

// The security identifier of the user the process runs as.
std::expected<std::vector<unsigned char>, std::string> process_user() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return failure();
    const UniqueHandle token(raw);
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return failure();
    return buffer;
}

// Why others could have written what `handle` names; nothing when only trusted users could.
std::expected<void, PrivateReadError> check_private(HANDLE handle, std::string_view what) {
    const auto user_buffer = process_user();
    if (!user_buffer) return std::unexpected(PrivateReadError{.text = user_buffer.error()});
    const PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer->data())->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error =
            ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor);
        error != ERROR_SUCCESS)
        return std::unexpected(PrivateReadError{.text = win::error_text(error)});
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    const auto refused = [&](std::string_view why) {
        return std::unexpected(
            PrivateReadError{.text = std::string(what) + std::string(why), .others_could_write = true});
    };
    if (owner == nullptr || !is_trusted(owner, user)) return refused("owned by another user");
    if (dacl == nullptr) return refused("writable by every user");
    constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* raw = nullptr;
        if (!::GetAce(dacl, index, &raw))
            return std::unexpected(PrivateReadError{.text = win::last_error_text()});
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // Entries only handed down to what is created inside do not apply to this object itself.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kWriting) != 0 && !is_trusted(sid, user))
            return refused(::IsWellKnownSid(sid, WinWorldSid) ? "writable by every user"
                                                              : "writable by another user");
    }
    return {};
}

}  // namespace

std::expected<std::string, PrivateReadError> read_private_file(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes) {
    // The folder stays open without delete sharing while the file is opened: it cannot be renamed or
    // replaced meanwhile.
    const std::filesystem::path folder_path = path.has_parent_path() ? path.parent_path() : L".";
    const UniqueHandle folder(::CreateFileW(win::api_path(folder_path).c_str(), READ_CONTROL,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return std::unexpected(PrivateReadError{.text = win::last_error_text()});
    if (auto checked = check_private(folder.get(), "its folder is "); !checked)
        return std::unexpected(checked.error());
    const UniqueHandle file = open_file(path, GENERIC_READ | READ_CONTROL, kShareAll, OPEN_EXISTING);
    if (!file) return std::unexpected(PrivateReadError{.text = win::last_error_text()});
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::unexpected(PrivateReadError{.text = "not a regular file"});
    if (auto checked = check_private(file.get(), "it is "); !checked) return std::unexpected(checked.error());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return std::unexpected(PrivateReadError{.text = win::last_error_text()});
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return std::unexpected(PrivateReadError{.text = "file too large"});
    auto content = read_all_from(file.get(), max_bytes);
    if (!content) return std::unexpected(PrivateReadError{.text = std::move(content.error())});
    return std::move(*content);
}

}  // namespace dunekit::os
