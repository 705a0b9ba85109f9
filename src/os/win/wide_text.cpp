/*
 * Converts strings between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 text. Both
 * conversions call the system twice, first to measure and then to fill a string of that length.
 */
#include "os/win/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace dunekit::os::win {

std::wstring widen(std::string_view utf8) {
    // The API takes the length as an int and fails on 0, so empty and oversized input both give an
    // empty string.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int size = static_cast<int>(utf8.size());
    // With an explicit size no terminating null is counted: the 3 bytes of a euro sign give a
    // length of 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) return {};
    const int size = static_cast<int>(utf16.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code without a system message still gets a text, such as "Windows error 12345".
    if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    // Copied before LocalFree, since message only points into the system's buffer.
    std::string text = narrow(message);
    ::LocalFree(buffer);
    return text;
}

// Call it straight after the failed call, as another API call may replace the code.
std::string last_error_text() {
    return error_text(::GetLastError());
}

}  // namespace dunekit::os::win
