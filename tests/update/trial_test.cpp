#include "update/trial.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

using dunekit::testing::TempDir;

TEST(Trial, OnlyAWholeTrialLineWithoutAReportPutsThisRunOnTrial) {
    struct Case {
        const char* name;
        const char* record;  // nullptr: no record
        bool on_trial;
    };
    const Case cases[] = {
        {"no record", nullptr, false},
        {"offered, no report yet", "trial 0.2.0\n", true},
        {"already reported", "trial 0.2.0\nproven 0.2.0\n", false},
        {"reported another version", "trial 0.2.0\nproven 0.1.1\n", false},
        {"a line still being written", "trial 0.2.0", false},
        {"something else", "hello\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.record) folder.write("dunekit_trial.txt", c.record);
        EXPECT_EQ(dunekit::update::is_on_trial(folder.path()), c.on_trial);
    }
}

TEST(Trial, FailedVersionsAreReadLineByLineAndMalformedLinesPassedOver) {
    TempDir folder;
    folder.write("dunekit_failed.txt",
                 "0.2.0\t1700000000\texit 3\n\tno version\nno tab\n0.3.0\t1\thang\n0.4.0\t2\tcut");
    EXPECT_EQ(dunekit::update::failed_versions(folder.path()), (std::vector<std::string>{"0.2.0", "0.3.0"}));
    EXPECT_TRUE(dunekit::update::failed_versions(folder.path() / "missing").empty());
}

TEST(Trial, TheSwapGetsTheVersionInItsLoggableFormAndTheRollbackLine) {
    const auto trial = dunekit::update::swap_trial_for("0.2.0\nforged");
    EXPECT_EQ(trial.version.find('\n'), std::string::npos);
    EXPECT_EQ(trial.rollback_log_prefix, "rolled back remote=" + trial.version + " failure=");
    EXPECT_EQ(trial.log_file.filename(), "dunekit-update.log");
}
