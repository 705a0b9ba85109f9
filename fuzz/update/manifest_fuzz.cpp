// The manifest's strict reading and its normalisation, and its download members against a reading of the
// whole tree. Every normalised manifest keeps its promises
// (manifest_properties.hpp): the manifest read from the input, and manifests whose version (and
// download address) is the input text itself, so that white space and 'v's reach the normalisation
// without having to pass through a JSON string first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "json_reference.hpp"
#include "manifest_properties.hpp"
#include "require.hpp"
#include "unicode_reference.hpp"
#include "update/manifest.hpp"

namespace {

using dunekit::update::CompressedRelease;
using dunekit::update::Patch;
using json = nlohmann::json;

const std::string* text_member(const json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// A size as the manifest's readers take it: an integer from 0 to the largest std::int64_t.
std::optional<std::uint64_t> size_member(const json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    if (member->is_number_unsigned() &&
        member->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return member->get<std::uint64_t>();
    if (member->is_number_integer() && !member->is_number_unsigned() && member->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(member->get<std::int64_t>());
    return std::nullopt;
}

bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The download's members of a document read whole into a tree: what the one streaming pass must find.
std::vector<Patch> reference_patches(const json& document) {
    std::vector<Patch> patches;
    const auto list = document.find("patches");
    if (list == document.end() || !list->is_array()) return patches;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto* base_version = text_member(entry, "base_version");
        const auto* base_sha256 = text_member(entry, "base_sha256");
        const auto* url = text_member(entry, "url");
        const auto size = size_member(entry, "size");
        if (!base_version || !base_sha256 || !url || !size || !is_sha256_hex(*base_sha256) || url->empty())
            continue;
        patches.push_back(
            Patch{.base_version = *base_version, .base_sha256 = *base_sha256, .url = *url, .size = *size});
    }
    return patches;
}

std::optional<CompressedRelease> reference_compressed(const json& document) {
    const auto member = document.find("compressed");
    if (member == document.end() || !member->is_object()) return std::nullopt;
    const auto* url = text_member(*member, "url");
    const auto size = size_member(*member, "size");
    if (!url || url->empty() || !size || *size == 0) return std::nullopt;
    return CompressedRelease{.url = *url, .size = *size};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::update::UpdateManifest;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto manifest = dunekit::update::parse_manifest(text)) {
        dunekit::update::normalize_manifest(*manifest);
        dunekit::fuzz::check_normalised(*manifest);
    }

    // The canonical form of an object document (no duplicate keys): its patches and compressed release as
    // a reading of the whole tree finds them.
    if (const auto document = dunekit::fuzz::json_document(text); document.is_object()) {
        if (const auto canonical = dunekit::update::parse_manifest(document.dump())) {
            dunekit::fuzz::require(canonical->patches == reference_patches(document),
                                   "the streaming pass finds the patches a whole tree holds");
            dunekit::fuzz::require(canonical->compressed == reference_compressed(document),
                                   "the streaming pass finds the compressed release a whole tree holds");
        }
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
