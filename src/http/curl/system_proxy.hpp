#pragma once
// The proxies the system's settings name for an address, through GIO's proxy resolver: it follows the
// desktop's proxy settings (manual, none, or automatic with a PAC file) as the web view's own requests do.
// The program itself reads no environment variable for it.

#include <string>
#include <vector>

namespace dunekit::http {

// The proxies to try for `url`, in order, as libcurl takes them ("http://host:port", "socks5h://host:port");
// an empty text for a direct connection. Never empty: a resolver that fails, or names no proxy this client
// can speak, gives a direct connection.
std::vector<std::string> system_proxies(const std::string& url);

}  // namespace dunekit::http
