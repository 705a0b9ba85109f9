#pragma once
// The addresses tried for one resource of the update server.

#include <string>
#include <vector>

namespace dunekit::update {

// The addresses tried for a signed file (the manifest, a release's executable, their signatures): the
// address itself, then the same address over the other scheme, "https://" and "http://" alike (lower case,
// byte for byte). The signature check makes the file's origin irrelevant, so plain HTTP may answer here;
// but an https address that carries credentials ("user:password@") gets no plain-HTTP fallback, so that
// they never travel in clear.
std::vector<std::string> signed_file_candidates(const std::string& url);

}  // namespace dunekit::update
