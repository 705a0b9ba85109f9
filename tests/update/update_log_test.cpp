/*
 * Checks the update log through the real file beside the test executable: its place, the form of
 * its lines, appending, and silence on failure. Because the tests share that one file, those that
 * write begin by clearing it. They read the raw text, since a message may contain line breaks that
 * a reader of single lines would reject.
 */
#include "update/update_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "os/os.hpp"
#include "update_log_file.hpp"

using dunekit::testing::clear_update_log;
using dunekit::testing::read_update_log_text;
using dunekit::update::update_log_path;
using dunekit::update::write_update_log;

namespace {

std::int64_t now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
}

}  // namespace

TEST(UpdateLog, LivesBesideTheRunningExecutable) {
    EXPECT_EQ(update_log_path(), dunekit::os::executable_path()->parent_path() / "dunekit-update.log");
}

TEST(UpdateLog, CreatesTheFileThenAppendsOneStampedLinePerCall) {
    clear_update_log();
    // Taken before and after the writes, the two times bound each stamp without a fixed clock.
    const auto before = now_seconds();
    write_update_log("first");
    ASSERT_TRUE(std::filesystem::exists(update_log_path()));
    write_update_log("");
    write_update_log("two\nphysical lines \\n \"unescaped\"");
    write_update_log("GET http://127.0.0.1/\xC3\xA4");
    const auto after = now_seconds();

    const std::string text = read_update_log_text();
    static const std::regex kExpected(
        "\\[([0-9]+)\\] first\n"
        "\\[([0-9]+)\\] \n"
        "\\[([0-9]+)\\] two\nphysical lines \\\\n \"unescaped\"\n"
        "\\[([0-9]+)\\] GET http://127.0.0.1/\xC3\xA4\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, kExpected)) << text;
    // Group 0 is the whole match, so the four stamps are groups 1 to 4.
    for (std::size_t i = 1; i <= 4; ++i) {
        const auto stamp = std::stoll(match[i]);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        // Converting back exposes padding: "007" would return as "7".
        EXPECT_EQ(match[i].str(), std::to_string(stamp)) << "no leading zeros or signs";
    }
}

TEST(UpdateLog, NeverTruncatesWhatIsThere) {
    clear_update_log();
    // value() throws if this preparation fails.
    dunekit::os::append_to_file(update_log_path(), "earlier run\n").value();
    write_update_log("later run");
    const std::string text = read_update_log_text();
    EXPECT_TRUE(text.starts_with("earlier run\n[")) << text;
    EXPECT_TRUE(text.ends_with("] later run\n")) << text;
}

TEST(UpdateLog, LosesLinesSilentlyWhenTheFileCannotBeOpened) {
    clear_update_log();
    std::filesystem::create_directory(update_log_path());  // a folder in the file's place
    write_update_log("lost");
    EXPECT_TRUE(std::filesystem::is_directory(update_log_path()));
    EXPECT_TRUE(std::filesystem::is_empty(update_log_path()));
    // Clears the path again, so that a later test can create the log there.
    std::filesystem::remove(update_log_path());
}
