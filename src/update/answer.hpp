#pragma once
// Reading the update server's answer to the manifest request. Servers are allowed to answer with less
// than a complete manifest: an object that has at least a "version" text, or a bare version number.

#include <optional>
#include <string>
#include <string_view>

#include "update/manifest.hpp"

namespace dunekit::update {

// The body as text: decoded as UTF-8 (ill-formed sequences become U+FFFD), Unicode white space trimmed
// from both ends, then every leading U+FEFF removed.
std::string prepare_answer(std::string_view body);

// The normalised manifest from a prepared answer, trying in turn: the strict manifest reading; any JSON
// object with a "version" text (its own "download_url" is ignored, so the address is always derived; a
// "rollout" of any type counts as given, so that a malformed one still holds the release back);
// a text of only digits, full stops and lowercase 'v's taken as the version. Nothing when all three fail.
std::optional<UpdateManifest> read_answer(std::string_view prepared);

}  // namespace dunekit::update
