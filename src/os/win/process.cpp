/*
 * Launches a program from a list of arguments and a set of extra variables. start_detached joins
 * the arguments into one command line, merges the variables into a copy of this process's
 * environment and hands both to CreateProcessW. Environment entries stay separate strings until
 * environment_block packs them into one. Nothing is kept between calls.
 */
#include "os/win/process.hpp"

#include <windows.h>

#include <algorithm>

#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "os/win/wide_text.hpp"

namespace dunekit::os::win {

namespace {

// The name of an entry "NAME=value". Entries of the drives' current folders look like "=C:=C:\x": their
// name starts with the "=".
std::wstring_view entry_name(std::wstring_view entry) {
    // Searching from index 1 passes over a leading "=", so "=C:=C:\x" gives "=C:". An entry
    // without a later "=" is all name.
    const auto equals = entry.find(L'=', 1);
    return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// Names compare as the system compares them: without regard to letter case.
int compare_names(std::wstring_view a, std::wstring_view b) {
    const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                             static_cast<int>(b.size()), TRUE);
    // CompareStringOrdinal answers 1, 2 or 3 for less, equal or greater; subtracting CSTR_EQUAL
    // (2) makes that -1, 0 or 1.
    return order - CSTR_EQUAL;
}

}  // namespace

std::wstring environment_block(std::span<const std::wstring> inherited,
                               std::span<const EnvironmentEntry> extra) {
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : inherited) {
        const auto name = entry_name(entry);
        // An inherited "Path=a" is dropped when extra holds PATH with value b, which leaves only
        // "PATH=b".
        const bool replaced = std::ranges::any_of(
            extra, [&](const EnvironmentEntry& added) { return compare_names(name, added.first) == 0; });
        // An empty entry would add a lone NUL, which readers take for the end of the block.
        if (!replaced && !entry.empty()) entries.push_back(entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + L"=" + value);
    // Stable, so entries whose names compare equal keep the order they were added in.
    std::ranges::stable_sort(entries, [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(a), entry_name(b)) < 0;
    });

    std::wstring block;
    // "A=1" and "B=2" become A=1, NUL, B=2, NUL, and the last NUL below ends the block.
    for (const std::wstring& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');  // an empty block still has its two NULs
    block.push_back(L'\0');
    return block;
}

std::vector<std::wstring> current_environment() {
    std::vector<std::wstring> entries;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        // The view stops at the entry's NUL, so its size plus one leads to the next entry; an
        // empty one ends the loop.
        std::wstring_view text(entry);
        entries.emplace_back(text);
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

std::expected<void, std::string> start_detached(const ProcessStart& start) {
    std::wstring command_line = join_command_line(start.arguments);
    const std::wstring environment = environment_block(current_environment(), start.extra_environment);
    // A null pointer makes CreateProcessW use this process's current folder.
    const wchar_t* folder = start.working_folder.empty() ? nullptr : start.working_folder.c_str();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The command line buffer must be writable; the environment is UTF-16.
    if (!::CreateProcessW(start.program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(environment.c_str()), folder,
                          &startup, &started))
        return std::unexpected(last_error_text());
    // Owned only to be closed on return; closing these handles does not end the new process.
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    return {};
}

std::expected<std::filesystem::path, std::string> system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // When the buffer is too small the call returns the size it needs, so a length above MAX_PATH
    // means no path was stored.
    if (length == 0 || length > MAX_PATH) return std::unexpected(last_error_text());
    return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace dunekit::os::win
