#pragma once
// The page's fixed origin in the web view. Requests to it never reach a network: the shell answers each
// from memory, and the name ends in ".invalid", which no resolver answers, should one ever slip past.

#include <optional>
#include <string>
#include <string_view>

namespace dunekit::shell::win {

inline constexpr std::string_view kPageOrigin = "https://dunekit.invalid";

// The path of an address on the page's origin ("/index.html" for "https://dunekit.invalid/index.html?x"),
// or nothing for any other address.
std::optional<std::string> page_path(std::string_view address);

}  // namespace dunekit::shell::win
