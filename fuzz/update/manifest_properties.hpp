#pragma once
// What every normalised manifest promises, whichever reading it came from: a non-empty download address,
// a version that is UTF-8 without surrounding white space and without a leading lowercase 'v'; a second
// normalisation changes nothing, and the JSON form handed to the page reads back as the same manifest.

#include "require.hpp"
#include "unicode_reference.hpp"
#include "update/manifest.hpp"

namespace dunekit::fuzz {

inline void check_normalised(const update::UpdateManifest& manifest) {
    require(!manifest.download_url.empty(), "a normalised manifest has a download address");
    const auto version = code_points(manifest.version);
    require(version.has_value(), "the version is well-formed UTF-8");
    if (!version->empty()) {
        require(!is_unicode_white_space(version->front()), "no white space before the version");
        require(!is_unicode_white_space(version->back()), "no white space after the version");
        require(version->front() != U'v', "no leading 'v' in the version");
    }

    auto again = manifest;
    update::normalize_manifest(again);
    require(again == manifest, "normalising twice changes nothing");

    for (std::size_t i = 0; i < manifest.revoked_keys.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            require(manifest.revoked_keys[j] != manifest.revoked_keys[i], "no revoked key id twice");
    }

    // The JSON form is the page's: the check's rollout, the download's own members (patches, size,
    // compressed) and the revoked keys are not in it.
    auto shown = manifest;
    shown.rollout = {};
    shown.patches.clear();
    shown.size.reset();
    shown.compressed.reset();
    shown.revoked_keys.clear();
    const auto read_back = update::parse_manifest(update::manifest_to_json(manifest));
    require(read_back.has_value() && *read_back == shown, "the JSON form reads back as the same manifest");
}

}  // namespace dunekit::fuzz
