#pragma once
// Bytes appended to a copy of the stand-in launcher to make it the "new version" (Windows ignores data
// after an executable's last section).

#include <chrono>
#include <string_view>

namespace dunekit::testing {

inline constexpr std::string_view kNewVersionMark = "\nDUNEKIT-STAND-IN-NEW-VERSION\n";

// What a new version does on trial, written right after the mark: "report <version>", "exit <code>",
// "crash", "hang" or "await held" (waits for a file "held" beside it, which a test writes once it
// holds the new version's file so that nothing can replace it, then ends with code 3); nothing makes it end
// at once without a report.
inline constexpr std::string_view kReportWord = "report ";
inline constexpr std::string_view kExitWord = "exit ";
inline constexpr std::string_view kCrashWord = "crash";
inline constexpr std::string_view kHangWord = "hang";
inline constexpr std::string_view kExitWhenHeldWord = "await held";

// The stand-in's trial watch gives up on a version that has not proven itself after this long.
inline constexpr std::chrono::milliseconds kStandInTrialLimit{4000};

}  // namespace dunekit::testing
