#include "web_view_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/os.hpp"
#include "os/win/command_line.hpp"

namespace fs = std::filesystem;

namespace dunekit::testing {
namespace {

// Beside the tests: the program as it ships (launcher/) and the stand-in runtime (stand-in-runtime/).
fs::path tests_folder() {
    return os::executable_path()->parent_path();
}

// Compares whole fields, not characters: the prefix "answer", "1" does not match a line whose
// second field is "10". The size check must come first, or line[i++] would run past the end of a
// shorter line.
bool starts_with(const TranscriptLine& line, std::initializer_list<std::string_view> prefix) {
    if (line.size() < prefix.size()) return false;
    size_t i = 0;
    for (const auto field : prefix)
        if (line[i++] != field) return false;
    return true;
}

}  // namespace

// own_folder_ is declared before folder_ and so is built first, which lets folder_ take its path.
WebViewRun::WebViewRun(std::string_view script) : own_folder_(std::in_place), folder_(own_folder_->path()) {
    fs::copy_file(tests_folder() / L"launcher" / L"dunekit.exe", folder() / L"dunekit.exe");
    fs::copy_file(tests_folder() / L"stand-in-runtime" / L"WebView2Loader.dll",
                  folder() / L"WebView2Loader.dll");
    write("stand_in_webview2.script", script);
}

// own_folder_ stays empty here, so no TempDir owns the installed folder.
WebViewRun::WebViewRun(std::string_view script, const fs::path& installed) : folder_(installed) {
    fs::copy_file(tests_folder() / L"stand-in-runtime" / L"WebView2Loader.dll",
                  folder() / L"WebView2Loader.dll", fs::copy_options::overwrite_existing);
    write("stand_in_webview2.script", script);
}

// The wait of zero only asks whether the program still runs. TerminateProcess returns before the
// process is gone, hence the second wait: the members, the folder among them, are destroyed right
// after this body.
WebViewRun::~WebViewRun() {
    // A run that a failed check left behind must not outlive its test.
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 10'000);
    }
}

namespace {

// Starts the program of `folder` with its standard streams in the file `errors` there.
os::win::UniqueHandle start_program(const fs::path& folder, const wchar_t* errors_file, DWORD* process_id) {
    const fs::path program = folder / L"dunekit.exe";
    // TRUE makes the file handle inheritable; the child gets it only because CreateProcessW is
    // also told to inherit handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties the file of an earlier start, and sharing lets read() open it while
    // the program still writes.
    os::win::UniqueHandle errors(::CreateFileW((folder / errors_file).c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<std::wstring> arguments{program.native()};
    // CreateProcessW may write into its command line, so this has to be a modifiable string.
    std::wstring line = os::win::join_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errors.get();
    startup.hStdOutput = errors.get();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                          &startup, &started))
        return {};
    ::CloseHandle(started.hThread);
    *process_id = started.dwProcessId;
    // The caller owns the process handle. Closing `errors` on return does not cut the child off,
    // as it holds its own inherited handle.
    return os::win::UniqueHandle(started.hProcess);
}

}  // namespace

bool WebViewRun::start() {
    process_ = start_program(folder(), L"stderr.txt", &process_id_);
    return static_cast<bool>(process_);
}

std::optional<DWORD> WebViewRun::run_again() const {
    DWORD id = 0;
    // Needs its own file: opening "stderr.txt" again would empty what the first program has
    // written there.
    const os::win::UniqueHandle again = start_program(folder(), L"stderr-again.txt", &id);
    if (!again || ::WaitForSingleObject(again.get(), 60'000) != WAIT_OBJECT_0) {
        if (again) ::TerminateProcess(again.get(), 99);
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(again.get(), &code);
    return code;
}

// A file that is not there yet reads as empty text, so callers can poll before the program has
// created it. Binary mode keeps the bytes exact for comparisons.
std::string WebViewRun::read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WebViewRun::write(const std::string& name, std::string_view text) const {
    const auto part = folder() / (name + ".part");
    // The temporary stream is closed at the end of this statement, before the rename; Windows
    // would refuse to rename a file still open here.
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, folder() / name);
}

std::vector<TranscriptLine> WebViewRun::transcript() const {
    std::vector<TranscriptLine> result;
    std::istringstream text(read("stand_in_webview2.transcript"));
    std::string line;
    while (std::getline(text, line)) {
        TranscriptLine fields;
        size_t start = 0;
        // Each tab ends one field and the rest of the line is the last one, so a line always has
        // at least one field, even an empty line, and line[0] is valid.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        result.push_back(std::move(fields));
    }
    return result;
}

std::vector<TranscriptLine> WebViewRun::lines(std::initializer_list<std::string_view> prefix) const {
    std::vector<TranscriptLine> found;
    for (auto& line : transcript())
        if (starts_with(line, prefix)) found.push_back(std::move(line));
    return found;
}

std::optional<TranscriptLine> WebViewRun::wait_for(std::initializer_list<std::string_view> prefix,
                                                   int seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        // Asked before the transcript is read: lines written just before the program ended are
        // then still found. In the other order they could arrive between the read and the check
        // and be missed.
        const bool ended = wait_exit(0).has_value();
        if (auto found = lines(prefix); !found.empty()) return found.front();
        // Nothing more comes from a program that has ended.
        if (ended || std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<DWORD> WebViewRun::wait_exit(int seconds) const {
    // None also stands for a program that was never started; with `seconds` 0 this is a mere poll.
    if (!process_ ||
        ::WaitForSingleObject(process_.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

// Holds the standard output too, since start_program gives both streams the same file.
std::string WebViewRun::standard_error() const {
    return read("stderr.txt");
}

std::vector<TranscriptLine> lines_of_start(const WebViewRun& run, int start,
                                           std::initializer_list<std::string_view> prefix) {
    std::vector<TranscriptLine> found;
    int current = 0;
    for (auto& line : run.transcript()) {
        // Lines belong to the latest "start" line above them, by position alone; the "start" line
        // itself counts as part of its own start.
        if (line[0] == "start" && line.size() > 1) current = std::atoi(line[1].c_str());
        if (current == start && starts_with(line, prefix)) found.push_back(std::move(line));
    }
    return found;
}

std::string joined(const TranscriptLine& line) {
    std::string text;
    for (const auto& field : line) text += (text.empty() ? "" : " | ") + field;
    return text;
}

void expect_clean_end(const WebViewRun& run) {
    // Waits for the end first, so that the checks below see the finished transcript. A failed
    // ASSERT leaves only this function; the calling test goes on.
    const auto code = run.wait_exit();
    ASSERT_TRUE(code) << "the program did not end\n" << run.standard_error();
    EXPECT_EQ(*code, 0u) << run.standard_error();
    for (const auto& line : run.lines({"violation"})) ADD_FAILURE() << joined(line);
    for (const auto& line : run.lines({"leak"})) ADD_FAILURE() << "kept: " << joined(line);
    EXPECT_FALSE(run.lines({"close"}).empty()) << "the controller was not closed";
    // The end waited for the browser processes, which let the user-data folder go a moment after.
    EXPECT_FALSE(run.lines({"browser-process-exited", "normal"}).empty())
        << "ended before the browser processes";
}

std::string answer_to(const WebViewRun& run, int id, std::string_view generation) {
    // The comma ends the number: for id 1 the text {"id":1, does not match an answer that begins
    // {"id":10,.
    const std::string start = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& line : run.lines({"answer"}))
        if (line.size() > 2 && line[2].starts_with(start) && (generation.empty() || line[1] == generation))
            return line[2];
    return "";
}

std::string close_step(int id) {
    return "post {\"id\":" + std::to_string(id) + ",\"kind\":\"window\",\"op\":\"close\"}\n";
}

}  // namespace dunekit::testing
