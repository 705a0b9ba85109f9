#include "os/win/swap_script.hpp"

#include <algorithm>

#include "os/trial_records.hpp"

namespace dunekit::os::win {

// With a limit of 120 the rename is tried when waited is 0, 1 and so on up to 120, with a pause of
// one second between tries, then the script gives up and goes to :start. A limit of 0 gives a
// single try. A failed copy of the watch falls back to :untried, so the program still starts,
// without a trial.
std::string swap_script_text(std::chrono::seconds wait_limit) {
    // Plain ASCII only; every path is a !variable!. Outcomes are judged by which files exist, not by
    // errorlevel, which not every cmd sets when a move fails. "exit" ends the interpreter that start opened
    // for the script, on the line that deletes the script, since cmd cannot read on in a deleted file.
    constexpr std::string_view kLines[] = {
        "@echo off",
        "rem Swaps the downloaded update in for the program once the program has ended, then starts it.",
        "setlocal EnableExtensions EnableDelayedExpansion",
        "rem The old file is deleted only while an executable stands in its place: it may be the only copy.",
        "if exist \"!DUNEKIT_EXE!\" if exist \"!DUNEKIT_EXE_OLD!\" del /f /q \"!DUNEKIT_EXE_OLD!\" >nul "
        "2>nul",
        "set /a waited=0",
        ":wait",
        "rem The program holds its own file without delete sharing: renaming it fails until it has ended.",
        "move /y \"!DUNEKIT_EXE!\" \"!DUNEKIT_EXE_OLD!\" >nul 2>nul",
        "if not exist \"!DUNEKIT_EXE!\" if exist \"!DUNEKIT_EXE_OLD!\" goto replace",
        "if !waited! geq {limit} goto start",
        "timeout /t 1 /nobreak >nul",
        "set /a waited+=1",
        "goto wait",
        ":replace",
        "move /y \"!DUNEKIT_UPDATE_FILE!\" \"!DUNEKIT_EXE!\" >nul 2>nul",
        "if not exist \"!DUNEKIT_EXE!\" move /y \"!DUNEKIT_EXE_OLD!\" \"!DUNEKIT_EXE!\" >nul 2>nul",
        ":start",
        "rem With the update in place and on trial, a copy of the previous executable watches it.",
        "if exist \"!DUNEKIT_EXE!\" if exist \"!DUNEKIT_EXE_OLD!\" if exist \"!DUNEKIT_TRIAL!\" goto trial",
        ":untried",
        "del /f /q \"!DUNEKIT_TRIAL!\" >nul 2>nul",
        "start \"\" \"!DUNEKIT_EXE!\"",
        "if exist \"!DUNEKIT_EXE!\" del /f /q \"!DUNEKIT_EXE_OLD!\" >nul 2>nul",
        "del /f /q \"!DUNEKIT_SWAP_SCRIPT!\" >nul 2>nul & exit",
        ":trial",
        "rem cmd starts a program by an .exe name only, and the watch may put the kept file back: it runs a "
        "copy.",
        "copy /y /b \"!DUNEKIT_EXE_OLD!\" \"!DUNEKIT_TRIAL_WATCH!\" >nul 2>nul",
        "if not exist \"!DUNEKIT_TRIAL_WATCH!\" goto untried",
        "rem The watch ends once the new version has proven itself, or has failed and the old one runs "
        "again.",
        "start \"\" /wait \"!DUNEKIT_TRIAL_WATCH!\"",
        "del /f /q \"!DUNEKIT_TRIAL_WATCH!\" >nul 2>nul",
        "if exist \"!DUNEKIT_TRIAL_WATCH!\" timeout /t 1 /nobreak >nul",
        "del /f /q \"!DUNEKIT_TRIAL_WATCH!\" >nul 2>nul",
        "rem The trial has ended when its record is gone; a watch that died keeps both until the next "
        "update.",
        "if exist \"!DUNEKIT_EXE!\" if not exist \"!DUNEKIT_TRIAL!\" del /f /q \"!DUNEKIT_EXE_OLD!\" >nul "
        "2>nul",
        "del /f /q \"!DUNEKIT_SWAP_SCRIPT!\" >nul 2>nul & exit",
    };
    // The placeholder must become a bare number, because cmd compares with geq numerically only
    // when both sides are numbers. 120 seconds gives "if !waited! geq 120 goto start".
    constexpr std::string_view kLimit = "{limit}";
    std::string text;
    for (const std::string_view line : kLines) {
        std::string filled(line);
        // Replaces the first placeholder of a line, which is enough as no line holds two.
        if (const auto at = filled.find(kLimit); at != std::string::npos)
            filled.replace(at, kLimit.size(), std::to_string(wait_limit.count()));
        text += filled;
        // goto searches the file for its label, and cmd can miss one when lines end in a bare LF.
        text += "\r\n";
    }
    return text;
}

// Only joins names and checks nothing on disk. The executable needs its full path: a bare file
// name has an empty parent, which would leave the other paths relative to the current folder.
SwapPaths swap_paths(const std::filesystem::path& executable, const std::filesystem::path& update_file) {
    const auto folder = executable.parent_path();
    return SwapPaths{
        .executable = executable,
        .update_file = update_file,
        .script = folder / kSwapScriptName,
        .old_executable = folder / kOldExecutableName,
        .trial_record = folder / dunekit::os::kTrialRecordName,
        .trial_watch = folder / dunekit::os::kTrialWatchName,
    };
}

// start takes its first quoted argument as a window title, so the empty one keeps a quoted script
// path from being read as the title.
ProcessStart swap_process(const SwapPaths& paths, const std::filesystem::path& system_folder) {
    const auto folder = paths.script.parent_path();
    const bool network_share = folder.native().starts_with(LR"(\\)");
    // The script argument and the working folder must change together: the bare script name is
    // found only when its folder is the current one.
    return ProcessStart{
        .program = system_folder / L"cmd.exe",
        .arguments = {L"cmd", L"/C", L"start", L"", L"/MIN",
                      network_share ? paths.script.native() : std::wstring(kSwapScriptName)},
        .extra_environment =
            {
                {std::wstring(kExecutableVariable), paths.executable.native()},
                {std::wstring(kOldVariable), paths.old_executable.native()},
                {std::wstring(kUpdateVariable), paths.update_file.native()},
                {std::wstring(kScriptVariable), paths.script.native()},
                {std::wstring(kTrialVariable), paths.trial_record.native()},
                {std::wstring(kTrialWatchVariable), paths.trial_watch.native()},
            },
        .working_folder = network_share ? std::filesystem::path() : folder,
    };
}

std::expected<void, std::string> check_paths_for_cmd(const SwapPaths& paths) {
    const std::filesystem::path* all[] = {&paths.executable,     &paths.update_file,  &paths.script,
                                          &paths.old_executable, &paths.trial_record, &paths.trial_watch};
    std::size_t longest = 0;
    for (const auto* path : all) longest = std::max(longest, path->native().size());
    if (longest <= kCmdPathLimit) return {};
    const std::size_t folder = paths.executable.parent_path().native().size();
    return std::unexpected(
        "Das Update kann in diesem Ordner nicht eingespielt werden: sein Pfad ist zu lang (" +
        std::to_string(folder) + " Zeichen, h\u00f6chstens " +
        std::to_string(folder - (longest - kCmdPathLimit)) +
        "). Bitte installieren Sie DuneKIT in einen Ordner mit k\u00fcrzerem Pfad, zum Beispiel "
        "\u201eC:\\DuneKIT\u201c.");
}

}  // namespace dunekit::os::win
