/*
 * Checks how a newly installed executable is held on trial and how an abandoned trial is settled,
 * all through files in the executable's folder. The table tests write the trial record and, where
 * a waiter should seem alive, hold a lock on it from this same process. With the lock held, a
 * record without a report means a running trial. Without it, is_on_trial says no, and
 * finish_left_trial may tidy up or put the old executable back.
 */
#include "update/trial.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>

#include "temp_dir.hpp"
#include "update_log_file.hpp"

using dunekit::testing::TempDir;

namespace {

// Holds the lock on a trial record that a living waiter holds.
class Watch {
  public:
    // The file is not created here, so the record must be written before a Watch is made;
    // otherwise open fails and no lock is held. O_CLOEXEC keeps the descriptor out of programs
    // started by exec, where it would hold the lock further.
    explicit Watch(const std::filesystem::path& record) : fd_(::open(record.c_str(), O_RDONLY | O_CLOEXEC)) {
        // A flock lock belongs to the opened file and not to the process, so a second open of the
        // record in this process meets it as it would a lock of another process.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // A copy would close the same descriptor a second time.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        // Closing the descriptor also releases the lock, which is how the waiter goes away.
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_;
};

}  // namespace

TEST(Trial, OnlyAWholeTrialLineWithoutAReportThatAWaiterWatchesPutsThisRunOnTrial) {
    struct Case {
        const char* name;
        const char* record;  // nullptr: no record
        bool watched;
        bool on_trial;
    };
    // The trial line counts only with its line end, so "trial 0.2.0" without one is not a trial
    // even while watched. A proven line ends the trial even if it names another version, as 0.1.1
    // does here.
    const Case cases[] = {
        {"no record", nullptr, false, false},
        {"offered, no report yet", "trial 0.2.0\n", true, true},
        {"offered, but the waiter is gone", "trial 0.2.0\n", false, false},
        {"already reported", "trial 0.2.0\nproven 0.2.0\n", true, false},
        {"reported another version", "trial 0.2.0\nproven 0.1.1\n", true, false},
        {"a line still being written", "trial 0.2.0", true, false},
        {"something else", "hello\n", true, false},
        {"empty", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.record) folder.write("dunekit_trial.txt", c.record);
        // Declared after the folder and so destroyed before it: the lock is gone by the time the
        // folder is.
        std::optional<Watch> watch;
        if (c.watched) watch.emplace(folder.path() / "dunekit_trial.txt");
        EXPECT_EQ(dunekit::update::is_on_trial(folder.path()), c.on_trial);
    }
}

TEST(Trial, FailedVersionsAreReadLineByLineAndMalformedLinesPassedOver) {
    TempDir folder;
    folder.write("dunekit_failed.txt",
                 "0.2.0\t1700000000\texit 3\n\tno version\nno tab\n0.3.0\t1\thang\n0.4.0\t2\tcut");
    // The line without a version, the one without a tab and the last one, which lacks its line
    // end, are passed over; so 0.4.0 is missing from the result.
    EXPECT_EQ(dunekit::update::failed_versions(folder.path()), (std::vector<std::string>{"0.2.0", "0.3.0"}));
    EXPECT_TRUE(dunekit::update::failed_versions(folder.path() / "missing").empty());
}

TEST(Trial, TheSwapGetsTheVersionInItsLoggableFormAndTheRollbackLine) {
    const auto trial = dunekit::update::swap_trial_for("0.2.0\nforged");
    // A line break kept in the version would let one log entry continue as a second, forged one.
    EXPECT_EQ(trial.version.find('\n'), std::string::npos);
    EXPECT_EQ(trial.rollback_log_prefix, "rolled back remote=" + trial.version + " failure=");
    EXPECT_EQ(trial.log_file.filename(), "dunekit-update.log");
}

TEST(Trial, AStartFinishesWhatAWaiterThatIsGoneLeftOfATrial) {
    using dunekit::update::LeftTrial;
    struct Case {
        const char* name;
        const char* record;  // the trial record; nullptr: none
        bool old_kept;       // "dunekit.exe.old" beside the executable
        bool watched;
        LeftTrial done;
        const char* in_place;             // what the executable's path holds afterwards
        std::set<std::string> left;       // the files left in the folder
        std::vector<std::string> logged;  // the update log's lines
        // The rows leave this out and so all run as 0.2.0, which makes a record for 0.1.5 the
        // trial of another version.
        const char* running = "0.2.0";    // the version of the executable in place
    };
    const std::set<std::string> tidy{"dunekit", "dunekit_failed.txt"};
    // The old executable comes back only when nobody watches, the record names the running
    // version, no report proves that version, and an old file exists. So "proven 0.1.9" does not
    // save a trial of 0.2.0, while a record for 0.1.5 is merely tidied away.
    const Case cases[] = {
        {"nothing left", nullptr, false, false, LeftTrial::None, "new", tidy, {}},
        {"the record went, the old file not yet", nullptr, true, false, LeftTrial::Tidied, "new", tidy, {}},
        {"a waiter still watches",
         "trial 0.2.0\n",
         true,
         true,
         LeftTrial::None,
         "new",
         {"dunekit", "dunekit.exe.old", "dunekit_trial.txt", "dunekit_failed.txt"},
         {}},
        {"proven, not tidied: a proof clears the failures too",
         "trial 0.2.0\nproven 0.2.0\n",
         true,
         false,
         LeftTrial::Tidied,
         "new",
         {"dunekit"},
         {}},
        {"never proven",
         "trial 0.2.0\n",
         true,
         false,
         LeftTrial::PutBack,
         "old",
         {"dunekit", "dunekit_failed.txt"},
         {"trial cut short remote=0.2.0 end=watch gone"}},
        {"another version reported",
         "trial 0.2.0\nproven 0.1.9\n",
         true,
         false,
         LeftTrial::PutBack,
         "old",
         {"dunekit", "dunekit_failed.txt"},
         {"trial cut short remote=0.2.0 end=watch gone"}},
        {"never proven, no old file",
         "trial 0.2.0\n",
         false,
         false,
         LeftTrial::Tidied,
         "new",
         {"dunekit", "dunekit_failed.txt"},
         {}},
        {"a trial of another version: installed over since, the install stays",
         "trial 0.1.5\n",
         true,
         false,
         LeftTrial::Tidied,
         "new",
         {"dunekit", "dunekit_failed.txt"},
         {}},
        {"a trial of an older version proven by another",
         "trial 0.1.5\nproven 0.2.0\n",
         true,
         false,
         LeftTrial::Tidied,
         "new",
         {"dunekit", "dunekit_failed.txt"},
         {}},
        {"no version in the record",
         "trial \n",
         true,
         false,
         LeftTrial::Tidied,
         "new",
         {"dunekit", "dunekit_failed.txt"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        folder.write("dunekit", "new");
        // Every case starts with an earlier failure on file, so the files left show whether it was
        // cleared; only the row with the matching proof expects it gone.
        folder.write("dunekit_failed.txt", "0.1.5\t1700000000\thang\n");
        if (c.old_kept) folder.write("dunekit.exe.old", "old");
        if (c.record) folder.write("dunekit_trial.txt", c.record);
        std::optional<Watch> watch;
        if (c.watched) watch.emplace(folder.path() / "dunekit_trial.txt");
        // The update log lies outside the temporary folder and outlives it, so lines of an earlier
        // case would otherwise count for this one.
        dunekit::testing::clear_update_log();

        EXPECT_EQ(dunekit::update::finish_left_trial(folder.path() / "dunekit", c.running), c.done);

        std::ifstream in_place(folder.path() / "dunekit", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_place), {}), c.in_place);
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            left.insert(entry.path().filename().string());
        // Comparing whole sets finds a file left behind as well as one wrongly removed, and the
        // order in which the directory is listed does not matter.
        EXPECT_EQ(left, c.left);
        // Only the rows that put the old executable back expect a line; tidying up is silent.
        EXPECT_EQ(dunekit::testing::read_update_log(), c.logged);
    }
}
