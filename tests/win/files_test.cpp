// The OS layer on Windows, against real files: paths outside ASCII and longer than MAX_PATH, the update
// log's sharing, the executable's own path, named threads.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/os.hpp"
#include "os/win/long_path.hpp"
#include "os/win/wide_text.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace os = dunekit::os;
using dunekit::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// A folder whose path is well over MAX_PATH characters, made of names outside ASCII.
fs::path long_folder(const TempDir& base) {
    // The path follows from the base alone, so a second call names the same folders again. Each
    // round adds 23 characters, the name's 22 and a separator: from a base of 50 characters eleven
    // rounds give 303, and ten would stop short at 280.
    fs::path folder = base.path();
    while (folder.native().size() < 300) folder /= L"J\u00fcrgens Spiele \u2014 \u00c4rger";
    fs::create_directories(os::win::api_path(folder));
    return folder;
}

// Adds an entry to the file's or folder's access list that lets everyone write.
void grant_everyone_write(const fs::path& path) {
    unsigned char world[SECURITY_MAX_SID_SIZE];
    DWORD world_size = sizeof world;
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, world, &world_size));
    PACL old_acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // old_acl points into the descriptor that this call allocates. It has no release of its own,
    // and the descriptor must live until the new list has been built from it.
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &old_acl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPLICIT_ACCESS_W everyone{};
    everyone.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    everyone.grfAccessMode = GRANT_ACCESS;
    // The entry counts for the one object alone. Put on a folder, it does not pass to the files
    // inside, which lets a test make a folder writable without making its files so.
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    everyone.Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
    PACL shared_acl = nullptr;
    // Builds a newly allocated list from the old entries plus this one, so the access already
    // granted stays and the grant to everyone is the only change.
    ASSERT_EQ(::SetEntriesInAclW(1, &everyone, old_acl, &shared_acl), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, shared_acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(shared_acl);
    ::LocalFree(descriptor);
}

}  // namespace

TEST(WindowsFiles, WriteReadAndRemoveWorkWithPathsOutsideAsciiAndBeyondMaxPath) {
    TempDir base;
    // The same steps run on a short path and on one past MAX_PATH. The second element's folders
    // exist already when the loop begins, since building the list creates them; create_directories
    // accepts that.
    for (const fs::path& folder : {base.path() / L"J\u00fcrgen", long_folder(base)}) {
        fs::create_directories(os::win::api_path(folder));
        const fs::path file = folder / L"\u65e5\u672c.txt";
        ASSERT_TRUE(os::write_file(file, "eins\r\nzwei")) << os::win::narrow(file.native());
        EXPECT_EQ(os::read_file(file).value_or("<failed>"), "eins\r\nzwei");
        ASSERT_TRUE(os::write_file(file, "kurz"));  // truncates
        EXPECT_EQ(os::read_file(file).value_or("<failed>"), "kurz");
        ASSERT_TRUE(os::replace_file(file, "ersetzt"));  // a new file renamed over the old one
        EXPECT_EQ(os::read_file(file).value_or("<failed>"), "ersetzt");
        // Opening the name with .tmp appended must fail: replace_file puts its new content there
        // first, and the rename has to leave nothing behind.
        EXPECT_FALSE(os::read_file(fs::path(file) += L".tmp").has_value());
        ASSERT_TRUE(os::remove_file(file));
        EXPECT_FALSE(os::read_file(file).has_value());
    }
    // The temporary folder's own clean-up cannot reach so deep: remove the long folders, deepest first.
    for (fs::path folder = long_folder(base); folder != base.path(); folder = folder.parent_path())
        EXPECT_TRUE(::RemoveDirectoryW(os::win::api_path(folder).c_str())) << os::win::last_error_text();
}

TEST(WindowsFiles, ARegularFileIsReadWithinItsLimitAndNothingElseIs) {
    TempDir base;
    const fs::path file = base.path() / L"updater.json";
    ASSERT_TRUE(os::write_file(file, std::string(100, 'x')));
    // Both limits are tried on the same 100 bytes: a limit of 100 returns the content whole, 99
    // yields an error and no shortened text. The limit is thus the largest size still accepted.
    EXPECT_EQ(os::read_regular_file(file, 100).value_or("<failed>"), std::string(100, 'x'));
    EXPECT_EQ(os::read_regular_file(file, 99), std::unexpected(std::string("file too large")));
    EXPECT_FALSE(os::read_regular_file(base.path(), 1000).has_value()) << "a folder";
    EXPECT_FALSE(os::read_regular_file(base.path() / L"fehlt.json", 1000).has_value());
    // A device answers like a file; it must not be read (NUL would read as empty, CON would wait).
    EXPECT_EQ(os::read_regular_file(L"NUL", 1000), std::unexpected(std::string("not a regular file")));
}

TEST(WindowsFiles, AppendsWhileAnotherProcessHoldsTheFileForReadingAndWriting) {
    TempDir base;
    const fs::path log = base.path() / L"dunekit-update.log";
    ASSERT_TRUE(os::append_to_file(log, "[1] first\n"));
    // A reader such as an editor or a second instance keeps the log open with full sharing.
    HANDLE other = ::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Windows checks sharing in both directions. The other handle has read and write access, so
    // append_to_file can open the log only if its own share mode allows both; otherwise the open
    // ends in a sharing violation.
    EXPECT_TRUE(os::append_to_file(log, "[2] second\n"));
    EXPECT_EQ(os::read_file(log).value_or("<failed>"), "[1] first\n[2] second\n");
    ::CloseHandle(other);
}

TEST(WindowsFiles, TheLogCanBeDeletedWhileAReaderHoldsIt) {
    TempDir base;
    const fs::path log = base.path() / L"dunekit-update.log";
    ASSERT_TRUE(os::append_to_file(log, "[1] first\n"));
    HANDLE reader =
        ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(os::remove_file(log));
    ::CloseHandle(reader);
    // Looked up only after the reader has closed: a deleted file's name may remain until the last
    // handle to it is gone.
    EXPECT_FALSE(fs::exists(log));
}

TEST(WindowsFiles, ErrorsCarryTheSystemsText) {
    TempDir base;
    const auto folder = os::read_file(base.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_FALSE(folder.error().empty());
    const auto missing = os::remove_file(base.path() / L"fehlt.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), os::win::error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(os::write_file(base.path() / L"kein Ordner" / L"x.txt", "x").has_value());
}

TEST(WindowsFiles, AnOutputFileIsCreatedAnewAndWritesStraightThrough) {
    TempDir base;
    const fs::path file = base.path() / L"dunekit_update.exe";
    ASSERT_TRUE(os::write_file(file, std::string(5000, 'o')));
    // Never an existing file: whatever has the name stays as it is.
    const auto over_existing = os::OutputFile::create(file);
    ASSERT_FALSE(over_existing.has_value());
    EXPECT_EQ(over_existing.error(), os::win::error_text(ERROR_FILE_EXISTS));
    EXPECT_EQ(os::read_file(file).value_or("<failed>"), std::string(5000, 'o'));

    ASSERT_TRUE(os::remove_file(file));
    auto output = os::OutputFile::create(file);
    ASSERT_TRUE(output.has_value()) << output.error();
    const std::string chunk(40'000, 'n');
    ASSERT_TRUE(output->write_all(chunk));
    // Read back while output is still open: the bytes must have reached the file by the time
    // write_all returns, and the open handle must let readers in.
    EXPECT_EQ(os::read_file(file).value_or("<failed>"), chunk) << "readable before the file is closed";
    output->close();
    EXPECT_FALSE(output->write_all(chunk).has_value());
}

// A record's new file is always made anew: a hard link planted under its name, or a file left there by an
// interrupted write, loses the name, and what the link points to stays as it was. An append never goes to a
// file that has a second name.
TEST(WindowsFiles, RecordsNeverReachAnotherFileThroughAPlantedHardLink) {
    TempDir base;
    const fs::path target = base.path() / L"elsewhere";
    ASSERT_TRUE(os::write_file(target, "precious"));
    const fs::path record = base.path() / L"dunekit_manifest_time.txt";
    ASSERT_TRUE(os::write_file(record, "1\n"));
    const fs::path unfinished = fs::path(record) += L".tmp";
    // The link sits under the very name replace_file uses for its new content. Opening that name
    // and writing through it would put the record's bytes into target, so the old name has to go
    // before a new file is made.
    ASSERT_TRUE(::CreateHardLinkW(unfinished.c_str(), target.c_str(), nullptr)) << ::GetLastError();

    ASSERT_TRUE(os::replace_file(record, "2\n"));

    EXPECT_EQ(os::read_file(record).value_or("<failed>"), "2\n");
    EXPECT_EQ(os::read_file(target).value_or("<failed>"), "precious");
    EXPECT_FALSE(fs::exists(unfinished));

    // An ordinary leftover this time, and a longer one: the rest of its ten bytes would show
    // behind the two of the new record if the file were reused without truncating it.
    ASSERT_TRUE(os::write_file(unfinished, "half a rec"));
    ASSERT_TRUE(os::replace_file(record, "3\n"));
    EXPECT_EQ(os::read_file(record).value_or("<failed>"), "3\n");

    const fs::path failed = base.path() / L"dunekit_failed.txt";
    ASSERT_TRUE(::CreateHardLinkW(failed.c_str(), target.c_str(), nullptr)) << ::GetLastError();
    // An append writes in place and cannot swap in a new file, so the second name makes it fail
    // before target is touched.
    EXPECT_FALSE(os::append_to_file(failed, "2.0.0\t1\texit 3\n"));
    EXPECT_EQ(os::read_file(target).value_or("<failed>"), "precious");
}

// The user's own folder and file are read; one of another user, or one others may write, is passed over.
TEST(WindowsFiles, APrivateFileIsReadOnlyWhereOnlyTheUserCanHaveWrittenIt) {
    TempDir base;
    const fs::path file = base.path() / L"latest.json";
    ASSERT_TRUE(os::write_file(file, R"({"version":"9.0.0"})"));
    const auto own = os::read_private_file(file, 1024);
    ASSERT_TRUE(own.has_value()) << own.error().text;
    EXPECT_EQ(*own, R"({"version":"9.0.0"})");
    const auto missing = os::read_private_file(base.path() / L"nichts.json", 1024);
    ASSERT_FALSE(missing.has_value());
    // The flag separates a file that others may have altered from one that merely could not be
    // read, so a caller can treat the two differently.
    EXPECT_FALSE(missing.error().others_could_write) << "a missing file is no file of others";

    // Everyone may write to the file.
    grant_everyone_write(file);
    const auto writable = os::read_private_file(file, 1024);
    ASSERT_FALSE(writable.has_value());
    EXPECT_TRUE(writable.error().others_could_write);
    EXPECT_EQ(writable.error().text, "it is writable by every user");

    // Everyone may write in the folder.
    const fs::path other = base.path() / L"updater.json";
    // A second file is needed because the first is already writable by everyone. This one is not,
    // and the folder's entry is not inherited, so the refusal can come only from the folder.
    ASSERT_TRUE(os::write_file(other, "{}"));
    grant_everyone_write(base.path());
    const auto shared = os::read_private_file(other, 1024);
    ASSERT_FALSE(shared.has_value());
    EXPECT_TRUE(shared.error().others_could_write);
    EXPECT_EQ(shared.error().text, "its folder is writable by every user");
}

TEST(WindowsFiles, TheExecutablePathIsThisProgramsFile) {
    const auto path = os::executable_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), fs::path(L"dunekit_win_os_tests.exe"));
    EXPECT_TRUE(fs::exists(*path));
}

TEST(WindowsFiles, LongPathsGetTheExtendedPrefixAndShortOnesStayAsTheyAre) {
    EXPECT_EQ(os::win::api_path(LR"(C:\kurz\datei.txt)"), LR"(C:\kurz\datei.txt)");
    EXPECT_EQ(os::win::api_path(L"relativ"), L"relativ");
    // Three segments of 100 characters take either path past MAX_PATH (260): the drive path comes
    // to 305 once tidied, the share path to 317.
    const std::wstring segment(100, L'a');
    const std::wstring long_path = L"C:\\" + segment + L"\\.\\" + segment + L"\\x\\..\\" + segment;
    EXPECT_EQ(os::win::api_path(long_path), L"\\\\?\\C:\\" + segment + L"\\" + segment + L"\\" + segment);
    const std::wstring share = L"\\\\server\\share\\" + segment + L"\\" + segment + L"\\" + segment;
    EXPECT_EQ(os::win::api_path(share),
              L"\\\\?\\UNC\\server\\share\\" + segment + L"\\" + segment + L"\\" + segment);
}

TEST(WindowsThreads, ADetachedThreadRunsWithItsName) {
    using GetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows lacks the function; a direct import would keep
    // the whole test program from loading there. A null result skips the name check below.
    const auto get_description = reinterpret_cast<GetThreadDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    std::atomic<bool> done = false;
    std::wstring seen_name = L"<not read>";
    ASSERT_TRUE(os::spawn_detached_thread("dunekit-update", [&] {
        PWSTR name = nullptr;
        if (get_description != nullptr && SUCCEEDED(get_description(::GetCurrentThread(), &name))) {
            seen_name = name;
            ::LocalFree(name);
        }
        // Must come last: the atomic store makes seen_name, written before it, visible to the test
        // thread, which reads it only after seeing done.
        done = true;
    }));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(done);
    if (get_description != nullptr) {
        EXPECT_EQ(seen_name, L"dunekit-update");
    }
}
