// The manifest's strict reading and its normalisation. Every normalised manifest keeps its promises
// (manifest_properties.hpp): the manifest read from the input, and manifests whose version (and
// download address) is the input text itself, so that white space and 'v's reach the normalisation
// without having to pass through a JSON string first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest_properties.hpp"
#include "unicode_reference.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::update::UpdateManifest;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto manifest = dunekit::update::parse_manifest(text)) {
        dunekit::update::normalize_manifest(*manifest);
        dunekit::fuzz::check_normalised(*manifest);
    }

    // Every reading hands the normalisation UTF-8 only.
    if (!dunekit::fuzz::code_points(text)) return 0;
    UpdateManifest version_only{.version = std::string(text)};
    dunekit::update::normalize_manifest(version_only);
    dunekit::fuzz::check_normalised(version_only);

    UpdateManifest with_address{.version = std::string(text), .download_url = std::string(text)};
    dunekit::update::normalize_manifest(with_address);
    dunekit::fuzz::check_normalised(with_address);
    return 0;
}
