#pragma once
// Which certificates the libcurl backend trusts. The program sets no CA option at all, so libcurl verifies
// against the system's trust store as the system keeps it now (on Debian the bundle that
// update-ca-certificates maintains). The HTTPS tests link a definition of their own that names their
// throwaway CA's file, libcurl's documented way (CURLOPT_CAINFO) of pointing a client at a CA.

#include <optional>
#include <string>

namespace dunekit::http {

// A PEM file to trust instead of the system's store; none in the program.
std::optional<std::string> ca_file_override();

}  // namespace dunekit::http
