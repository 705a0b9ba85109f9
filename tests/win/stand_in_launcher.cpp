// Stands in for the launcher in the Windows tests: a program of the GUI subsystem that carries the
// launcher's executable resources and swaps itself as the launcher does. It reports through files beside
// itself, since a GUI program has no console.
//
//   stand_in swap <update file> <milliseconds> [<version>]
//                                                swaps the update in as the launcher does (on trial as
//                                                <version> when given), stays that long (the old program
//                                                still running), writes "old-ended" and ends with 0; 3
//                                                after writing the error to "swap-error"
//   stand_in resources                           writes "resources.txt": the window icon's size and the
//                                                version resource's texts
//   stand_in                                     (as the swap script starts it) writes "started": "new" or
//                                                "old" (whether its file carries kNewVersionMark), and
//                                                whether "old-ended" existed at that moment. On trial,
//                                                a new version then behaves as the mark's trial words say
//                                                (stand_in_marks.hpp). As the trial watch's copy, it
//                                                watches as the launcher does, with a short limit.

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "shell/win/window_icon.hpp"
#include "stand_in_marks.hpp"
#include "update/trial.hpp"

namespace fs = std::filesystem;
namespace os = dunekit::os;

namespace {

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> list;
    for (int i = 0; i < count; ++i) list.emplace_back(parts[i]);
    ::LocalFree(parts);
    return list;
}

// Writes through a temporary name, so that a reader never sees half a report.
void report(const fs::path& file, const std::string& text) {
    const fs::path partial = file.native() + L".partial";
    (void)os::write_file(partial, text);
    ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string version_text(const fs::path& executable, const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(executable.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !::GetFileVersionInfoW(executable.c_str(), 0, size, data.data())) return "<none>";
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
        return "<none>";
    std::string text;
    for (UINT i = 0; i + 1 < length && value[i] != L'\0'; ++i) text.push_back(static_cast<char>(value[i]));
    return text;
}

std::string resources_report(const fs::path& executable) {
    std::string text;
    const auto icon = dunekit::shell::win::load_window_icon();
    ICONINFO info{};
    BITMAP bitmap{};
    if (icon && ::GetIconInfo(icon.get(), &info)) {
        const bool colour = info.hbmColor != nullptr;
        ::GetObjectW(colour ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        if (colour) ::DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
        // A mask-only icon stacks its AND and XOR masks: half the height is the icon's.
        const long height = colour ? bitmap.bmHeight : bitmap.bmHeight / 2;
        text += "icon=" + std::to_string(bitmap.bmWidth) + "x" + std::to_string(height) + "\n";
    } else {
        text += "icon=<none>\n";
    }
    const int expected = ::GetSystemMetrics(SM_CXICON) > 0 ? ::GetSystemMetrics(SM_CXICON) : 32;
    text += "system-icon-size=" + std::to_string(expected) + "\n";
    for (const wchar_t* name :
         {L"ProductName", L"FileDescription", L"ProductVersion", L"FileVersion", L"CompanyName"}) {
        std::string key;
        for (const wchar_t* c = name; *c != L'\0'; ++c) key.push_back(static_cast<char>(*c));
        text += key + "=" + version_text(executable, name) + "\n";
    }
    return text;
}

// The words after the new version's mark: empty for the old version, "" or a trial behaviour for the new.
std::optional<std::string> new_version_words(const fs::path& executable) {
    const auto bytes = os::read_file(executable);
    if (!bytes) return std::nullopt;
    const auto at = bytes->rfind(dunekit::testing::kNewVersionMark);
    if (at == std::string::npos) return std::nullopt;
    // The program's own copy of the mark, among its constants, is followed by more of the program.
    std::string words = bytes->substr(at + dunekit::testing::kNewVersionMark.size());
    if (words.size() > 64 || words.find('\0') != std::string::npos) return std::nullopt;
    return words;
}

// A new version on trial behaves as its words say: "report <version>" proves itself as that version,
// "exit <code>" ends, "crash" ends as an access violation does (with its status code: a real fault would
// stop in Wine's debugger), "hang" never answers.
int behave_on_trial(const fs::path& folder, std::string_view words) {
    if (words.starts_with(dunekit::testing::kReportWord)) {
        dunekit::update::report_running_version(folder, words.substr(dunekit::testing::kReportWord.size()));
        return 0;
    }
    if (words.starts_with(dunekit::testing::kExitWord))
        return std::stoi(std::string(words.substr(dunekit::testing::kExitWord.size())));
    if (words == dunekit::testing::kCrashWord) ::TerminateProcess(::GetCurrentProcess(), 0xC0000005);
    if (words == dunekit::testing::kHangWord) ::Sleep(INFINITE);
    if (words == dunekit::testing::kExitWhenHeldWord) {
        while (!fs::exists(folder / L"held")) ::Sleep(10);  // the watch's limit ends a test that never holds
        return 3;
    }
    return 0;
}

}  // namespace

int main() {
    if (const auto watched = dunekit::update::watch_trial_when_asked(dunekit::testing::kStandInTrialLimit))
        return *watched;
    const auto executable = os::executable_path();
    if (!executable) return 2;
    const fs::path folder = executable->parent_path();
    const auto args = arguments();

    if ((args.size() == 4 || args.size() == 5) && args[1] == L"swap") {
        os::SwapTrial trial;
        if (args.size() == 5) trial = dunekit::update::swap_trial_for(fs::path(args[4]).string());
        if (auto swapped = os::swap_in_and_restart(args[2], *executable, trial); !swapped) {
            report(folder / L"swap-error", swapped.error());
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[3])));
        report(folder / L"old-ended", "");
        return 0;
    }
    if (args.size() == 2 && args[1] == L"resources") {
        report(folder / L"resources.txt", resources_report(*executable));
        return 0;
    }
    const bool old_ended = fs::exists(folder / L"old-ended");
    const auto words = new_version_words(*executable);
    report(folder / L"started",
           std::string(words ? "new" : "old") + "\n" + (old_ended ? "ended" : "running") + "\n");
    if (words && dunekit::update::is_on_trial(folder)) return behave_on_trial(folder, *words);
    return 0;
}
