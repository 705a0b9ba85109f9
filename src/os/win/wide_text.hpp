#pragma once
// Text at the Windows API boundary: the program's UTF-8 on one side, the system's UTF-16 on the other.

#include <string>
#include <string_view>

namespace dunekit::os::win {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of an error code, in UTF-8, without the trailing line break.
std::string error_text(unsigned long code);

// The description of the calling thread's last error.
std::string last_error_text();

}  // namespace dunekit::os::win
