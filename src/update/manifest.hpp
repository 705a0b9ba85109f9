#pragma once
// The manifest of a release: the record of "latest.json" and of the update server's answer, its strict
// reading, its normalisation, and its JSON form for the page.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dunekit::update {

struct UpdateManifest {
    std::string version;
    std::string date;
    std::vector<std::string> notes;
    std::string download_url;

    bool operator==(const UpdateManifest&) const = default;
};

// Strict reading of a manifest document (object or array form); "version" is required. The error text
// is for diagnosis only.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view text);

// Trims the version (Unicode white space) and strips its leading lowercase 'v's, in turns until neither
// changes it, so that neither is left in front; a blank download address becomes UPDATE_BASE_URL +
// "/version/" + version + "/dunekit.exe". Date and notes stay.
void normalize_manifest(UpdateManifest& manifest);

// JSON text of the manifest with the members version, date, notes, download_url in this order.
std::string manifest_to_json(const UpdateManifest& manifest);

// The same as the page receives it: a password in the download address is masked, as in the log.
std::string manifest_to_page_json(const UpdateManifest& manifest);

}  // namespace dunekit::update
