#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace dunekit::update {

std::string manifest_to_json(const UpdateManifest& manifest) {
    nlohmann::ordered_json json;
    json["version"] = manifest.version;
    json["date"] = manifest.date;
    json["notes"] = manifest.notes;
    json["download_url"] = manifest.download_url;
    // Invalid UTF-8 cannot reach here through the readers; replace rather than throw if it ever does.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dunekit::update
