#pragma once
// The address a redirect's Location header points to, resolved against the address that answered
// (RFC 3986, section 5.2). The WinHTTP backend follows redirects itself and needs this; libcurl has its
// own.

#include <expected>
#include <string>
#include <string_view>

namespace dunekit::text {

// `reference` resolved against the absolute address `base`. A fragment of either is dropped, as it is
// never sent. Fails when `base` has no scheme and authority.
std::expected<std::string, std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace dunekit::text
