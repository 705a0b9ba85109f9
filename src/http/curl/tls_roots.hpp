#pragma once
// The root certificates that HTTPS servers are verified against, built into the program (generated at
// build time from the build machine's CA bundle); the system's certificate store is never consulted.

#include <string_view>

namespace dunekit::http {

// PEM text of all trusted roots.
std::string_view trusted_roots_pem();

}  // namespace dunekit::http
