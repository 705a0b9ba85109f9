#pragma once
// The addresses tried for one resource of the update server.

#include <string>
#include <vector>

namespace dunekit::update {

// The address itself, then, when it begins with "https://" or "http://" (lowercase, byte for byte), the
// same address with the other of the two schemes as a second chance.
std::vector<std::string> scheme_fallback_candidates(const std::string& url);

}  // namespace dunekit::update
