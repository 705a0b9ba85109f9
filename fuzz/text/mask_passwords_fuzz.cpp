// Passwords in addresses are masked in every log line. In the masked text no authority (after "://", up
// to the first '/', '?', '#' or white space) holds anything but "***" between the ':' after its user name
// and its last '@'; masking again changes nothing, and a text without '@' stays as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.hpp"
#include "text/text.hpp"

namespace {

using dunekit::fuzz::require;

void check_no_password(std::string_view masked) {
    for (std::size_t scheme_end = masked.find("://"); scheme_end != std::string_view::npos;
         scheme_end = masked.find("://", scheme_end + 1)) {
        const std::string_view rest = masked.substr(scheme_end + 3);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?# \t\r\n"));
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        const std::size_t colon = authority.find(':');
        if (colon > at) continue;  // a user name alone
        require(authority.substr(colon + 1, at - colon - 1) == "***", "no password is left in an address");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string masked = dunekit::text::mask_passwords(text);
    check_no_password(masked);
    require(dunekit::text::mask_passwords(masked) == masked, "masking twice changes nothing");
    if (text.find('@') == std::string_view::npos) require(masked == text, "a text without '@' stays");
    return 0;
}
