#include "journal.hpp"

#include <fstream>
#include <mutex>

namespace stand_in {

std::string narrow(std::wstring_view text) {
    // The conversion fails for a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures and the second fills. The length is given, so no closing null
    // is counted: one é takes 2 bytes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::filesystem::path own_folder() {
    // Asking by the address of a function in this DLL finds the DLL and not the program. The
    // reference count stays unchanged, so nothing has to be freed.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&own_folder), &self);
    wchar_t path[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(self, path, MAX_PATH * 4);
    return std::filesystem::path(path).parent_path();
}

const Step* Script::option(std::string_view verb) const {
    for (const auto& line : lines)
        if (line.verb == verb) return &line;
    return nullptr;
}

namespace {

std::vector<Step> steps_of(std::istream& in) {
    std::vector<Step> steps;
    std::string line;
    while (std::getline(in, line)) {
        // The files are opened in binary mode, which leaves the carriage return of a Windows line
        // end in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first blank divides: "post hello world" gives the verb post and the rest "hello
        // world".
        const auto blank = line.find(' ');
        steps.push_back(blank == std::string::npos ? Step{line, ""}
                                                   : Step{line.substr(0, blank), line.substr(blank + 1)});
    }
    return steps;
}

}  // namespace

int begin_start() {
    int start = 1;
    std::ifstream transcript(own_folder() / L"stand_in_webview2.transcript", std::ios::binary);
    // Counted before this start adds its own line; two earlier ones make this start 3.
    for (std::string line; std::getline(transcript, line);)
        if (line.starts_with("start\t")) ++start;
    write_line({"start", std::to_string(start), std::to_string(::GetCurrentProcessId())});
    return start;
}

Script read_script(int start) {
    const auto own = own_folder() / widen("stand_in_webview2." + std::to_string(start) + ".script");
    std::ifstream in(std::filesystem::exists(own) ? own : own_folder() / L"stand_in_webview2.script",
                     std::ios::binary);
    return Script{steps_of(in)};
}

std::optional<std::vector<Step>> read_steps(const std::string& name) {
    std::ifstream in(own_folder() / widen(name), std::ios::binary);
    if (!in) return std::nullopt;
    return steps_of(in);
}

void write_line(std::initializer_list<std::string_view> fields) {
    static std::mutex mutex;
    std::string line;
    for (const auto field : fields) {
        if (!line.empty()) line += '\t';
        line += field;
    }
    line += '\n';
    // Threads take turns, so lines do not mix.
    const std::lock_guard lock(mutex);
    // Append access puts each write at the current end, even when two processes share the file,
    // and the share flags let a test read meanwhile.
    static HANDLE file =
        ::CreateFileW((own_folder() / L"stand_in_webview2.transcript").c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace stand_in
