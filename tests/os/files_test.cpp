// Writing files by path where someone else may write too: a symbolic link planted in the file's place
// never redirects the bytes.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "os/os.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using dunekit::testing::TempDir;

namespace {

// A file that cannot be opened gives an empty string, so comparing the result with non-empty text
// also fails when the file is missing.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

TEST(Files, AWriteByPathNeverFollowsAPlantedLink) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> write;  // true when the write succeeded
    };
    // Each writer is reduced to whether it succeeded, so one loop can put all three through the
    // same links. The file made by the first case is dropped as soon as its lambda returns.
    const Case cases[] = {
        {"the update file", [](const fs::path& p) { return dunekit::os::OutputFile::create(p).has_value(); }},
        {"the update log",
         [](const fs::path& p) { return dunekit::os::append_to_file(p, "line\n").has_value(); }},
        {"a file written whole",
         [](const fs::path& p) { return dunekit::os::write_file(p, "0.2.0\n").has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir.write("elsewhere", "precious");
        const auto planted = dir.path() / "planted";
        fs::create_symlink(target, planted);
        const auto dangling = dir.path() / "dangling";
        // A dangling link needs its own check: a plain creating open would follow it and make the
        // file it names, with no existing content there to show the damage.
        fs::create_symlink(dir.path() / "would-be-created", dangling);

        EXPECT_FALSE(c.write(planted));
        EXPECT_FALSE(c.write(dangling));

        EXPECT_EQ(read_whole(target), "precious");
        EXPECT_FALSE(fs::exists(dir.path() / "would-be-created"));
        // Refusing must also leave the link itself in place, not clear it away and write a new
        // file.
        EXPECT_TRUE(fs::is_symlink(planted));
        // The same call on a plain path works.
        EXPECT_TRUE(c.write(dir.path() / "plain"));
    }
}

TEST(Files, AReplacedFileIsWrittenWholeAndNeverThroughAPlantedLink) {
    TempDir dir;
    const auto target = dir.write("elsewhere", "precious");
    const auto record = dir.write("record", "1\n");

    ASSERT_TRUE(dunekit::os::replace_file(record, "2\n"));
    EXPECT_EQ(read_whole(record), "2\n");
    // The new content is first written under the record's name plus ".tmp"; after a success that
    // name must be gone.
    EXPECT_FALSE(fs::exists(dir.path() / "record.tmp"));

    // A link in the record's place is replaced itself.
    const auto linked = dir.path() / "linked";
    fs::create_symlink(target, linked);
    ASSERT_TRUE(dunekit::os::replace_file(linked, "3\n"));
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(read_whole(linked), "3\n");
    EXPECT_EQ(read_whole(target), "precious");
}

// What has the new file's name before the write: the name goes, what it points to stays as it was.
TEST(Files, AReplacedFileIsANewFileWhateverHadTheNameOfTheNewFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& unfinished, const fs::path& target)> plant;
    };
    const Case cases[] = {
        {"a hard link", [](const fs::path& unfinished,
                           const fs::path& target) { fs::create_hard_link(target, unfinished); }},
        {"a symbolic link",
         [](const fs::path& unfinished, const fs::path& target) { fs::create_symlink(target, unfinished); }},
        {"a dangling symbolic link",
         [](const fs::path& unfinished, const fs::path& target) {
             // The link points into the test's own folder, so a write that followed it would show
             // up in the check for would-be-created below.
             fs::create_symlink(target.parent_path() / "would-be-created", unfinished);
         }},
        {"a file left by an interrupted write",
         [](const fs::path& unfinished, const fs::path&) {
             // These ten bytes are longer than the new content on purpose: writing "2\n" over them
             // without truncating would leave "2\nlf a rec" in the record.
             std::ofstream(unfinished, std::ios::binary) << "half a rec";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir.write("elsewhere", "precious");
        const auto record = dir.write("record", "1\n");
        c.plant(dir.path() / "record.tmp", target);

        ASSERT_TRUE(dunekit::os::replace_file(record, "2\n"));

        EXPECT_EQ(read_whole(record), "2\n");
        EXPECT_EQ(read_whole(target), "precious");
        // The hard link case raises this count to 2. It is back at 1 only if the planted name was
        // unlinked; renaming the planted file over the record would keep it at 2.
        EXPECT_EQ(fs::hard_link_count(target), 1u);
        // Looks at the name itself, because a plain exists() follows links and would report a
        // leftover dangling link as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "record.tmp")));
        EXPECT_FALSE(fs::exists(dir.path() / "would-be-created"));
    }
}

// A folder cannot be unlinked like a file, so the name stays taken. The call must then report
// failure and leave the old record whole.
TEST(Files, AReplacedFileIsNotWrittenWhereAFolderHasTheNameOfTheNewFile) {
    TempDir dir;
    const auto record = dir.write("record", "1\n");
    fs::create_directory(dir.path() / "record.tmp");
    EXPECT_FALSE(dunekit::os::replace_file(record, "2\n"));
    EXPECT_EQ(read_whole(record), "1\n");
}

// A hard link opens as an ordinary file, so refusing symbolic links does not cover this case: the
// log and the target are two names of one file.
TEST(Files, AnAppendNeverReachesAFileThroughAPlantedHardLink) {
    TempDir dir;
    const auto target = dir.write("elsewhere", "precious");
    const auto log = dir.path() / "dunekit-update.log";
    fs::create_hard_link(target, log);

    EXPECT_FALSE(dunekit::os::append_to_file(log, "[1] line\n"));

    EXPECT_EQ(read_whole(target), "precious");
}

TEST(Files, TheUpdateFileIsNeverAnExistingFile) {
    TempDir dir;
    const auto existing = dir.write("dunekit_update.exe", "left by someone");
    const auto created = dunekit::os::OutputFile::create(existing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "File exists");
    EXPECT_EQ(read_whole(existing), "left by someone");
}

// A folder its group may write in counts as the user's own only when that group is the user's private one
// (its name, no other member): a shared primary group such as "users" does not.
TEST(Files, APrivateFileIsPassedOverWhereASharedGroupMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can take on another group";
    const group* shared = ::getgrnam("users");
    if (shared == nullptr) GTEST_SKIP() << "no group \"users\"";
    // Copied out at once, since getgrnam returns storage that a later lookup may overwrite.
    const gid_t users = shared->gr_gid;
    TempDir dir;
    const auto file = dir.write("latest.json", "{}");
    ASSERT_EQ(::chown(dir.path().c_str(), 0, users), 0);
    // Mode 0775 gives the folder's group write permission; from here on, only the groups decide
    // the outcome.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
    // Reads in a forked child, so the changed effective group never reaches the test process. The
    // child reports by exit code: 0 read, 1 refused because others could write, 2 any other error,
    // 3 group not changed. It leaves through _exit, which skips destructors, so the folder is not
    // removed under the parent.
    const auto read_as = [&](gid_t effective_group) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setegid(effective_group) != 0) ::_exit(3);
            const auto read = dunekit::os::read_private_file(file, 1024);
            ::_exit(read ? 0 : read.error().others_could_write ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(read_as(users), 1) << "the group \"users\" is shared, even as the program's own group";
    EXPECT_EQ(read_as(0), 1) << "a group not the program's own";
    // Only the group changes back; the mode stays 0775. The read that now succeeds shows that
    // group write permission alone is not a reason to refuse.
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    EXPECT_EQ(read_as(0), 0) << "root's own group, named as root and listing no one else";
}
