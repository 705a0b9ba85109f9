#pragma once
// The addresses tried for one resource of the update server.

#include <string>
#include <string_view>
#include <vector>

namespace dunekit::update {

// The addresses tried for a signed file (the manifest, a release's executable, their signatures): the
// address itself, then the same address over the other scheme, "https://" and "http://" alike (lower case,
// byte for byte). The signature check makes the file's origin irrelevant, so plain HTTP may answer here;
// but an https address that carries credentials ("user:password@") gets no plain-HTTP fallback, so that
// they never travel in clear.
std::vector<std::string> signed_file_candidates(const std::string& url);

// The address of a file's detached signature: ".minisig" appended to the address's path, before any query
// or fragment ("https://h/m?v=2" gives "https://h/m.minisig?v=2"). A static server or a CDN serves the file
// of the path whatever the query says, and keys its cache by the query: the signature is asked with the
// same query as its file. An address without a path gets "/.minisig".
std::string signature_address(std::string_view url);

// The addresses of one file of the update on each mirror, in the mirrors' order (each once, none equal to
// the file's own). A mirror base stands for the site's base: the file's rest of the address after `site_base`
// (over either scheme), or after its server ("https://host/") when it lies elsewhere, is asked behind the
// mirror base
// ("https://m1.example/dunekit/" and "https://site/linux/version/0.3.0/dunekit" give
// "https://m1.example/dunekit/linux/version/0.3.0/dunekit"). An address of neither scheme gets no mirror.
std::vector<std::string> mirror_addresses(const std::string& url, const std::vector<std::string>& mirrors,
                                          std::string_view site_base);

}  // namespace dunekit::update
