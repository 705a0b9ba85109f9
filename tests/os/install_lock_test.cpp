// The install lock on POSIX systems: a lock file of the user's own in the install folder, which no other
// user of the machine can take, and which a second start reads to ask the running launcher to show itself.

#include "os/install_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using dunekit::os::InstallLock;
using dunekit::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// A program run in the background, ended at the end of the test.
class Background {
  public:
    explicit Background(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A process group of its own, so that what it starts ends with it.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawnp(&pid_, argv[0], nullptr, &attributes, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

bool wait_for(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + 30s;  // a bound for a busy machine
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs a shell command as the user nobody, as another user of the machine would.
int as_nobody(const std::string& command) {
    return std::system(("runuser -u nobody -- sh -c '" + command + "' 2>/dev/null").c_str());
}

}  // namespace

TEST(InstallLock, AnotherUserCannotLockTheInstallOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a second user";
    TempDir base;
    // The folder as older installs made it: readable for everyone.
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const auto holding = base.path() / "held-by-nobody";
    fs::create_directory(holding);
    fs::permissions(holding, fs::perms::all);
    {
        auto first = InstallLock::try_take(base.path());
        ASSERT_TRUE(first && *first) << "the lock file is made";
    }
    struct stat status {};
    ASSERT_EQ(::stat((base.path() / "dunekit.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "readable by its owner alone";

    // Another user takes every lock within reach: the folder's, and the lock file's if it could.
    const std::string folder = base.path().string();
    Background other(
        {"runuser", "-u", "nobody", "--", "sh", "-c",
         "flock -n \"$0\" sh -c 'touch \"$1/folder\"; exec sleep 60' sh \"$1\" & "
         "flock -n \"$0/dunekit.lock\" sh -c 'touch \"$1/file\"; exec sleep 60' sh \"$1\" & wait",
         folder, holding.string()});
    ASSERT_TRUE(wait_for(holding / "folder")) << "the other user holds a lock on the folder itself";
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(holding / "file")) << "the other user could lock the lock file";
    EXPECT_NE(as_nobody("exec 3>>\"" + folder + "/dunekit.lock\""), 0) << "nor write it";

    const auto taken = InstallLock::try_take(base.path());
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(taken->has_value()) << "the other user's lock kept the launcher out";
}

TEST(InstallLock, ALockFileThatIsNotTheUsersOwnIsRefused) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& folder);
    };
    const Case cases[] = {
        {"a link to another file",
         [](const fs::path& folder) {
             std::ofstream(folder / "elsewhere") << "";
             fs::create_symlink(folder / "elsewhere", folder / "dunekit.lock");
         }},
        {"a FIFO, which must not keep the start waiting",
         [](const fs::path& folder) { ::mkfifo((folder / "dunekit.lock").c_str(), 0600); }},
        {"a folder", [](const fs::path& folder) { fs::create_directory(folder / "dunekit.lock"); }},
        {"another user's file",
         [](const fs::path& folder) {
             std::ofstream(folder / "dunekit.lock") << "";
             if (::chown((folder / "dunekit.lock").c_str(), 65534, 65534) != 0)
                 fs::remove(folder / "dunekit.lock");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        c.plant(folder.path());
        if (!fs::exists(fs::symlink_status(folder.path() / "dunekit.lock"))) {
            ASSERT_NE(::geteuid(), 0u);  // only root hands a file to another user
            continue;
        }
        const auto taken = InstallLock::try_take(folder.path());
        EXPECT_FALSE(taken.has_value()) << "taken as the install's lock";
        EXPECT_FALSE(InstallLock::ask_holder_to_show(folder.path()));
    }
}

TEST(InstallLock, OnlyARunningCopyOfTheSameProgramIsAskedToShowItself) {
    TempDir folder;
    Background other({"sleep", "60"});  // another program of this user, whose number a lock file might name
    ASSERT_TRUE(other.running());
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"another program's number", std::to_string(other.pid()) + "\n"},
        {"no number", "\n"},
        {"a number and more", std::to_string(other.pid()) + "x\n"},
        {"an unfinished line", std::to_string(other.pid())},
        {"this process", std::to_string(::getpid()) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("dunekit.lock", c.content);
        fs::permissions(folder.path() / "dunekit.lock", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(InstallLock::ask_holder_to_show(folder.path()));
        EXPECT_TRUE(other.running()) << "a program that is not the launcher was signalled";
    }

    // The holder names itself: a copy of the same program that asks reaches it (here this test process,
    // which answers the signal by noting it).
    static volatile sig_atomic_t asked = 0;
    auto taken = InstallLock::try_take(folder.path());
    ASSERT_TRUE(taken && *taken);
    struct sigaction noted {};
    noted.sa_handler = [](int) { asked = 1; };
    ::sigaction(SIGUSR1, &noted, nullptr);
    const pid_t copy = ::fork();
    if (copy == 0) ::_exit(InstallLock::ask_holder_to_show(folder.path()) ? 0 : 1);
    int status = 0;
    ::waitpid(copy, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy found nobody to ask";
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!asked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(asked);
    ::signal(SIGUSR1, SIG_DFL);
}
