#pragma once
// The addresses tried for one resource of the update server.

#include <string>
#include <vector>

namespace dunekit::update {

// The address itself; an address beginning with "http://" (lowercase, byte for byte) then gets the same
// address over "https://" as a second chance. An "https://" address gets no plain-HTTP second chance:
// anyone on the network who can break the TLS connection could otherwise answer in the server's place.
std::vector<std::string> scheme_fallback_candidates(const std::string& url);

// The addresses tried for a signed file of a release (the executable and its signature): the address
// itself, then the same address over the other scheme, "https://" and "http://" alike (lower case, byte
// for byte). The signature check makes the file's origin irrelevant, so plain HTTP may answer here; but an
// https address that carries credentials ("user:password@") gets no plain-HTTP fallback, so that they
// never travel in clear.
std::vector<std::string> download_candidates(const std::string& url);

}  // namespace dunekit::update
