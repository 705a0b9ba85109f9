// dunekit.exe on a machine without the WebView2 runtime (Wine has none): it tells the user in a message
// box what is missing and where to get it, ends with exit code 1 once the box is closed, and leaves
// nothing behind: no install lock, no update log, no web view data beside the executable or in the
// user's profile. Without the loader beside it, with a DLL in its place that is no loader, and with the
// loader that ships with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <set>
#include <thread>

#include "message_box.hpp"
#include "os/os.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "os/win/wide_text.hpp"
#include "shell/win/missing_runtime.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace win = dunekit::shell::win;
using dunekit::testing::find_message_box;
using dunekit::testing::MessageBoxSeen;
using dunekit::testing::TempDir;

namespace {

std::set<std::wstring> names_in(const fs::path& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
    return names;
}

fs::path local_app_data() {
    PWSTR local = nullptr;
    ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    fs::path path = local ? local : L"";
    ::CoTaskMemFree(local);
    return path;
}

struct Case {
    const char* name;
    const wchar_t* loader;  // the file put beside the program as WebView2Loader.dll, or none
    win::WebView2Missing what;
};

class NoRuntime : public ::testing::TestWithParam<Case> {};

TEST_P(NoRuntime, ShowsWhatIsMissingEndsWithExitCodeOneAndWritesNothing) {
    const Case& c = GetParam();
    const fs::path shipped = dunekit::os::executable_path()->parent_path() / L"launcher";
    TempDir base;
    const fs::path program = base.path() / L"dunekit.exe";
    fs::copy_file(shipped / L"dunekit.exe", program);
    if (c.loader) fs::copy_file(shipped.parent_path() / c.loader, base.path() / L"WebView2Loader.dll");
    const auto before = names_in(base.path());
    const fs::path profile = local_app_data() / L"de.velmora.dunekit";
    const bool profile_existed = fs::exists(profile);

    std::vector<std::wstring> arguments{program.native()};
    std::wstring line = dunekit::os::win::join_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 base.path().c_str(), &startup, &started));
    const dunekit::os::win::UniqueHandle process(started.hProcess);
    const dunekit::os::win::UniqueHandle thread(started.hThread);

    std::optional<MessageBoxSeen> dialog;
    for (int tries = 0; tries < 600 && !dialog; ++tries) {
        if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;  // ended without asking
        dialog = find_message_box(started.dwProcessId);
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(dialog) << "no message box shown";
    EXPECT_EQ(dialog->title, dunekit::os::win::widen(win::kMissingTitle));
    const std::wstring expected = dunekit::os::win::widen(win::missing_webview2_text(c.what));
    EXPECT_NE(std::find(dialog->texts.begin(), dialog->texts.end(), expected), dialog->texts.end())
        << "the box does not show: " << win::missing_webview2_text(c.what);
    // The process waits for the user.
    EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ::PostMessageW(dialog->hwnd, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30'000), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.get(), &exit_code);
    EXPECT_EQ(exit_code, 1u);

    // The install's lock (taken before anything else) is no file.
    EXPECT_EQ(names_in(base.path()), before);
    if (!profile_existed) {
        EXPECT_FALSE(fs::exists(profile)) << "web view data written to the profile";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, NoRuntime,
                         ::testing::Values(Case{"WithoutTheLoader", nullptr, win::WebView2Missing::Loader},
                                           Case{"WithADllThatIsNoLoader", L"not_a_loader.dll",
                                                win::WebView2Missing::Loader},
                                           Case{"WithTheShippedLoader", L"launcher/WebView2Loader.dll",
                                                win::WebView2Missing::Runtime}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
