#pragma once
// The manifest of a release: the record of "latest.json" and of the update server's answer.

#include <string>
#include <vector>

namespace dunekit::update {

struct UpdateManifest {
    std::string version;
    std::string date;
    std::vector<std::string> notes;
    std::string download_url;

    bool operator==(const UpdateManifest&) const = default;
};

// JSON text of the manifest with the members version, date, notes, download_url in this order.
std::string manifest_to_json(const UpdateManifest& manifest);

}  // namespace dunekit::update
