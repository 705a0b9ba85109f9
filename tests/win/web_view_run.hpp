#pragma once
// One run of the real dunekit.exe against the stand-in WebView2 runtime, in a fresh folder: the program,
// the stand-in as its WebView2Loader.dll and the script the stand-in follows. The stand-in's transcript
// and the program's standard error are read while it runs; every wait has a generous bound and ends
// as soon as what it waits for is there.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/win/handle.hpp"
#include "temp_dir.hpp"

namespace dunekit::testing {

using TranscriptLine = std::vector<std::string>;  // the tab-separated fields of one line

class WebViewRun {
  public:
    explicit WebViewRun(std::string_view script);
    // The program already in `installed` (put there by its installer) with the stand-in as the
    // WebView2Loader.dll beside it, in place of the shipped one; the folder is left as the run leaves it.
    WebViewRun(std::string_view script, const std::filesystem::path& installed);
    WebViewRun(const WebViewRun&) = delete;
    WebViewRun& operator=(const WebViewRun&) = delete;
    ~WebViewRun();

    // Starts dunekit.exe in its folder; false when it cannot be started.
    bool start();
    // Starts it a second time in the same folder and waits until that one ends: its exit code (its
    // standard error in "stderr-again.txt"), or none when it does not end.
    std::optional<DWORD> run_again() const;

    std::vector<TranscriptLine> transcript() const;
    // Lines whose first fields are `prefix`.
    std::vector<TranscriptLine> lines(std::initializer_list<std::string_view> prefix) const;
    // Waits until a line starting with `prefix` is there; the line, or none after `seconds`.
    std::optional<TranscriptLine> wait_for(std::initializer_list<std::string_view> prefix,
                                           int seconds = 90) const;
    // Waits until the program has ended; its exit code, or none after `seconds`.
    std::optional<DWORD> wait_exit(int seconds = 90) const;
    std::string standard_error() const;
    DWORD process_id() const { return process_id_; }

    const std::filesystem::path& folder() const { return folder_; }
    std::string read(const std::string& name) const;
    // Writes the file `name` of the folder whole and then renames it into place: a reader that finds it
    // finds all of it.
    void write(const std::string& name, std::string_view text) const;

  private:
    std::optional<TempDir> own_folder_;  // the run's fresh folder, unless it runs an installed program
    std::filesystem::path folder_;
    os::win::UniqueHandle process_;
    DWORD process_id_ = 0;
};

// The script lines that close the window the way the page's close button does, as request `id`.
std::string close_step(int id);

// The lines of start `start` in the run's folder whose first fields are `prefix`: each start of the
// program there notes itself in the transcript ("start <n> <process id>"), the run's own first.
std::vector<TranscriptLine> lines_of_start(const WebViewRun& run, int start,
                                           std::initializer_list<std::string_view> prefix);

// The fields of a line, for a failure's message.
std::string joined(const TranscriptLine& line);

// The answer to request `id` (of document `generation`, or of any), or empty.
std::string answer_to(const WebViewRun& run, int id, std::string_view generation = "");

// What every run must show: each call on the creating thread, no object used after its release, no
// event argument kept, the web view closed, its browser processes waited for and the program ended
// with code 0.
void expect_clean_end(const WebViewRun& run);

}  // namespace dunekit::testing
