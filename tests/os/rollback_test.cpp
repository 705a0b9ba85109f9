// A new version that does not come up is rolled back: real processes (the stand-in program as the old
// version, shell scripts as the new one) in a real install folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "swap_helpers.hpp"
#include "temp_dir.hpp"

using namespace dunekit::testing;
using ::testing::MatchesRegex;

namespace {

// Gives each script the install folder as $here, taken from the path it was started by; the quotes
// keep the folder's spaces and special characters together.
constexpr const char* kPrologue = "#!/bin/sh\nhere=$(dirname \"$0\")\n";
constexpr const char* kLongLimit = "60000";  // long enough that only the case's own failure decides

struct Case {
    const char* name;
    std::string new_version;  // the update file's content
    const char* trial_limit_ms;
    // Goes into a regular expression as it is, so a dot in a version must be escaped.
    const char* failure;   // as recorded and logged
    bool kill_it = false;  // the test kills the new version (its pid in "trial-pid") with SIGKILL
};

void expect_rolled_back(const fs::path& folder, const std::string& old_bytes, const Case& c) {
    EXPECT_EQ(read_whole(folder / "dunekit"), old_bytes) << "the old executable is back";
    const std::string failure = c.failure;
    EXPECT_THAT(read_whole(folder / "dunekit_failed.txt"),
                MatchesRegex("0\\.2\\.0\t[0-9]+\t" + failure + "\n"));
    EXPECT_THAT(read_whole(folder / "dunekit-update.log"),
                MatchesRegex("\\[[0-9]+\\] rolled back remote=0\\.2\\.0 failure=" + failure + "\n"));
    std::set<std::string> expected{"dunekit",   "dunekit-update.log", "dunekit.lock", "dunekit_failed.txt",
                                   "old-ended", "restarted"};
    if (c.kill_it) expected.insert("trial-pid");
    EXPECT_EQ(names_in(folder), expected) << "the old file went back, the trial record is gone";
}

}  // namespace

TEST(Rollback, ANewVersionThatDoesNotComeUpIsReplacedByTheOldOneWhichStartsOnce) {
    // Claims a version other than the offered 0.2.0 and then stays alive, so the wrong version is
    // the only possible failure, not an exit.
    const std::string prove_other =
        std::string(kPrologue) + "printf 'proven 0.1.9\\n' >> \"$here/dunekit_trial.txt\"\nexec sleep 1000\n";
    // Where a script goes on with exec, sleep takes over the shell's pid, so a signal to that pid
    // ends the new version itself. The pid file is written under another name and then renamed, so
    // the test never reads it half-written.
    const Case cases[] = {
        {"crashes at start", std::string(kPrologue) + "kill -SEGV $$\n", kLongLimit, "signal 11"},
        {"exits 3", std::string(kPrologue) + "exit 3\n", kLongLimit, "exit 3"},
        {"not a program", "MZ: not a program of this system", kLongLimit, "exit 127"},
        {"hangs past the limit", std::string(kPrologue) + "exec sleep 1000\n", "300", "hang"},
        {"reports another version", prove_other, kLongLimit, "version 0\\.1\\.9"},
        {"killed in the middle of its trial",
         std::string(kPrologue) +
             "echo $$ > \"$here/trial-pid.tmp\"\nmv \"$here/trial-pid.tmp\" \"$here/trial-pid\"\n"
             "exec sleep 1000\n",
         kLongLimit, "signal 9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const auto folder = install_folder(base);
        const std::string old_bytes = read_whole(folder / "dunekit");
        const auto update_file = folder / "dunekit_update.exe";
        std::ofstream(update_file, std::ios::binary) << c.new_version;

        // The probe's arguments: the update file, the step to stop at ("0" is also its own
        // default) and the trial limit in milliseconds.
        const ProbeRun old =
            run_probe(folder / "dunekit", base.path(), {update_file.string(), "0", c.trial_limit_ms});
        ASSERT_EQ(old.exit_code, 0) << old.output;
        if (c.kill_it) {
            // The new version must be running before the kill, and the checks on the folder must
            // come before it too, because the rollback then changes both files.
            ASSERT_TRUE(wait_for(folder / "trial-pid", 20s)) << "the new version did not start";
            ASSERT_EQ(read_whole(folder / "dunekit"), c.new_version)
                << "the new version is in place on trial";
            EXPECT_TRUE(fs::exists(folder / "dunekit.exe.old")) << "the old one is kept during the trial";
            ::kill(std::stoi(read_whole(folder / "trial-pid")), SIGKILL);
        }
        // The old version started without arguments leaves this file, which shows that the
        // rollback got as far as the restart.
        ASSERT_TRUE(wait_for(folder / "restarted", 30s)) << "the old version did not start again";
        expect_rolled_back(folder, old_bytes, c);
    }
}

// A new version asked to end before it could prove itself has not failed: its user closed the window (it
// then ends with code 0) or the session ended. The old one goes back, but nothing is recorded against the
// release and nothing starts: the end was asked for.
TEST(Rollback, ANewVersionAskedToEndBeforeItsProofIsPutBackWithoutBlameAndNothingStarts) {
    struct CutShort {
        const char* name;
        const char* script_end;
        const char* end;  // as logged
    };
    const CutShort cases[] = {
        {"its window closed: code 0", "exit 0\n", "exit 0"},
        {"its session ended", "kill -TERM $$\n", "signal 15"},
        {"its terminal hung up", "kill -HUP $$\n", "signal 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const auto folder = install_folder(base);
        const std::string old_bytes = read_whole(folder / "dunekit");
        const auto update_file = folder / "dunekit_update.exe";
        std::ofstream(update_file) << std::string(kPrologue) + c.script_end;

        const ProbeRun old =
            run_probe(folder / "dunekit", base.path(), {update_file.string(), "0", kLongLimit});
        ASSERT_EQ(old.exit_code, 0) << old.output;
        ASSERT_TRUE(wait_until_gone(folder / "dunekit_trial.txt", 30s)) << "the trial did not end";

        EXPECT_EQ(read_whole(folder / "dunekit"), old_bytes) << "the old executable is back";
        EXPECT_THAT(
            read_whole(folder / "dunekit-update.log"),
            MatchesRegex(std::string("\\[[0-9]+\\] trial cut short remote=0\\.2\\.0 end=") + c.end + "\n"));
        EXPECT_EQ(names_in(folder),
                  (std::set<std::string>{"dunekit", "dunekit-update.log", "dunekit.lock", "old-ended"}))
            << "no failure recorded, nothing restarted";
    }
}

TEST(Rollback, AProvenVersionRemovesTheOldFileAndTheRecordsOfEarlierFailures) {
    TempDir base;
    const auto folder = install_folder(base);
    std::ofstream(folder / "dunekit_failed.txt") << "0.1.9\t1700000000\texit 3\n";
    const auto update_file = folder / "dunekit_update.exe";
    const std::string good = std::string(kPrologue) +
                             "printf 'proven 0.2.0\\n' >> \"$here/dunekit_trial.txt\"\n"
                             "echo $$ > \"$here/proved.tmp\"\nmv \"$here/proved.tmp\" \"$here/proved\"\n"
                             "exec sleep 1000\n";
    std::ofstream(update_file) << good;

    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string()});
    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_for(folder / "proved", 20s));
    ASSERT_TRUE(wait_until_gone(folder / "dunekit.exe.old", 20s));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"dunekit", "dunekit.lock", "old-ended", "proved"}));
    EXPECT_EQ(read_whole(folder / "dunekit"), good) << "the proven version stays, and runs on";
    ::kill(std::stoi(read_whole(folder / "proved")), SIGKILL);
}

// The waiter appends to the log and the failed record as the launcher does: never through a link planted in
// their place, a symbolic one or a hard one.
TEST(Rollback, TheWaitersLinesNeverReachAFileThroughALinkPlantedAsTheLogOrTheRecord) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << std::string(kPrologue) + "exit 3\n";
    const auto log_target = base.write("elsewhere.log", "precious\n");
    const auto record_target = base.write("elsewhere.txt", "precious\n");
    fs::create_symlink(log_target, folder / "dunekit-update.log");
    fs::create_hard_link(record_target, folder / "dunekit_failed.txt");

    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string(), "0", kLongLimit});

    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_for(folder / "restarted", 30s)) << "the old version did not start again";
    EXPECT_EQ(read_whole(log_target), "precious\n");
    EXPECT_EQ(read_whole(record_target), "precious\n");
}

// The trial record is written anew through its own new file, and the waiter reads it without following a
// link: a hard link planted as the record keeps the file it points to untouched, and a record replaced by a
// symbolic link to a forged proof during the trial proves nothing.
TEST(Rollback, TheTrialRecordIsNeverReachedThroughALink) {
    TempDir base;
    const auto folder = install_folder(base);
    const auto target = base.write("elsewhere.txt", "precious\n");
    fs::create_hard_link(target, folder / "dunekit_trial.txt");
    const auto forged = base.write("forged.txt", "trial 0.2.0\nproven 0.2.0\n");
    const auto update_file = folder / "dunekit_update.exe";
    std::ofstream(update_file) << std::string(kPrologue) + "ln -sf '" + forged.string() +
                                      "' \"$here/dunekit_trial.txt\"\nexec sleep 1000\n";

    const ProbeRun old = run_probe(folder / "dunekit", base.path(), {update_file.string(), "0", "1500"});

    ASSERT_EQ(old.exit_code, 0) << old.output;
    ASSERT_TRUE(wait_for(folder / "restarted", 30s)) << "the forged proof was taken for the new version's";
    EXPECT_EQ(read_whole(target), "precious\n");
    EXPECT_THAT(read_whole(folder / "dunekit_failed.txt"), MatchesRegex("0\\.2\\.0\t[0-9]+\thang\n"));
}
