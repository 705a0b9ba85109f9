#pragma once
// The pieces of a whole self-update of the real dunekit.exe through the stand-in WebView2 runtime, for the
// tests that run one: in a fresh folder (web_view_update_test.cpp) and in the folder the installer made
// (installed_update_test.cpp). Each start of the program in the folder follows a script of its own
// (stand_in_webview2.<start>.script); the test plays the page's reaction to the events it sees.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/win/handle.hpp"
#include "page_sequence.hpp"
#include "web_view_run.hpp"

namespace dunekit::testing {

// Polls `done` until it holds or `seconds` have passed; whether it holds.
bool eventually(const std::function<bool()>& done, int seconds);

// The script lines of a command the page sends as request `id`, and of one it then waits for.
std::string post(int id, std::string_view command, const nlohmann::json& args = nlohmann::json::object());
std::string post_and_wait(int id, std::string_view command,
                          const nlohmann::json& args = nlohmann::json::object());

std::string file_bytes(const std::filesystem::path& file);

// The answer of start `start` to its request `id`, parsed; null when there is none (yet).
nlohmann::json answer_of_start(const WebViewRun& run, int start, int id);

// A later start's process, found by the process id it noted in the transcript.
struct LaterStart {
    os::win::UniqueHandle process;
    std::wstring image;  // the path of the executable it runs
};
std::optional<LaterStart> later_start(const WebViewRun& run, int start);
std::optional<DWORD> exit_code_within(const LaterStart& later, int seconds);

// Ends whatever later start of the folder still runs when a test leaves (a failed check may leave the
// new or the restored version waiting for steps that never come).
class EndsLaterStarts {
  public:
    explicit EndsLaterStarts(const WebViewRun& run) : run_(run) {}
    EndsLaterStarts(const EndsLaterStarts&) = delete;
    EndsLaterStarts& operator=(const EndsLaterStarts&) = delete;
    ~EndsLaterStarts();

  private:
    const WebViewRun& run_;
};

bool exists_in(const WebViewRun& run, std::string_view name);

// The update screen as the page plays it: its boot state (an update), the window's update shape, the
// download, the update file handed back once it is ready, and the install; script_of() gives the first
// start's script, install_through_the_page() plays the rest.
const PageSequence& update_screen();

// Writes the scripts of the later starts, from the second on.
void write_later_scripts(const WebViewRun& run, const std::vector<std::string>& scripts);

// The versions of an update: the running one and the one offered.
struct UpdateVersions {
    std::string from = "0.1.1";
    std::string to = "0.2.0";
};

// Runs the first start through the update screen to the install: the offer of `to` to `from` (0.2.0 to
// 0.1.1 unless told), the download's events, the file it names (byte for byte `release`) handed back with
// mark_downloaded, apply_update, and the program's end.
void install_through_the_page(const WebViewRun& run, const std::string& release,
                              const UpdateVersions& versions = {});

// What the swap leaves once its script has ended: no update file, no kept old program, no trial.
void expect_swap_tidied(const WebViewRun& run);

// After install_through_the_page, with the second start's script `kProvesItselfThenWaits`: the new
// version started from the same path, answered as `new_version` on trial, was kept as `release`, the swap
// tidied up, and it runs on until its page closes it, after which nothing starts again.
extern const std::string kProvesItselfThenWaits;
void expect_proven_and_running(const WebViewRun& run, const std::string& release,
                               const std::string& old_program, const std::string& new_version = "0.2.0");

}  // namespace dunekit::testing
