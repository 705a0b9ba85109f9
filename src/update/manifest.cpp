#include "update/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "text/strict_record.hpp"
#include "text/text.hpp"

namespace dunekit::update {

namespace {

constexpr std::array<text::FieldSpec, 5> kManifestFields{{
    {"version", text::FieldKind::Text, true},
    {"date", text::FieldKind::Text, false},
    {"notes", text::FieldKind::TextList, false},
    {"download_url", text::FieldKind::Text, false},
    {"rollout", text::FieldKind::Integer, false},
}};

template <class T>
T take(text::FieldValue& value) {
    if (auto* present = std::get_if<T>(&value)) return std::move(*present);
    return T{};
}

Rollout read_rollout(const text::FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return Rollout{.present = true, .value = *integer};
    return Rollout{};
}

bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The well-formed entries of the object form's "patches" array; the document has passed the strict
// reading already.
std::vector<Patch> read_patches(std::string_view text) {
    std::vector<Patch> patches;
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return patches;
    const auto list = document.find("patches");
    if (list == document.end() || !list->is_array()) return patches;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto text_of = [&entry](const char* key) -> const std::string* {
            const auto member = entry.find(key);
            return member != entry.end() && member->is_string() ? member->get_ptr<const std::string*>()
                                                                : nullptr;
        };
        const auto* base_version = text_of("base_version");
        const auto* base_sha256 = text_of("base_sha256");
        const auto* url = text_of("url");
        const auto size = entry.find("size");
        if (!base_version || !base_sha256 || !url || size == entry.end() || !size->is_number_unsigned() ||
            !is_sha256_hex(*base_sha256) || url->empty())
            continue;
        patches.push_back(Patch{.base_version = *base_version,
                                .base_sha256 = *base_sha256,
                                .url = *url,
                                .size = size->get<std::uint64_t>()});
    }
    return patches;
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view text) {
    auto values = text::read_strict_record(text, kManifestFields);
    if (!values) return std::unexpected(std::move(values.error()));
    return UpdateManifest{
        .version = take<std::string>((*values)[0]),
        .date = take<std::string>((*values)[1]),
        .notes = take<std::vector<std::string>>((*values)[2]),
        .download_url = take<std::string>((*values)[3]),
        .rollout = read_rollout((*values)[4]),
        .patches = read_patches(text),
    };
}

void normalize_manifest(UpdateManifest& manifest) {
    // Trimming and stripping take turns until neither changes anything: white space behind the 'v's
    // ("v 2") would otherwise end up in front of the version and in the derived download address.
    std::string_view version = manifest.version;
    for (std::size_t before = version.size() + 1; version.size() != before;) {
        before = version.size();
        version = text::trim_white_space(version);
        while (version.starts_with('v')) version.remove_prefix(1);
    }
    manifest.version = std::string(version);
    if (text::trim_white_space(manifest.download_url).empty())
        manifest.download_url =
            fmt::format("{}/version/{}/{}", UPDATE_CHANNEL_URL, manifest.version, kReleaseFileName);
}

std::string manifest_to_json(const UpdateManifest& manifest) {
    nlohmann::ordered_json json;
    json["version"] = manifest.version;
    json["date"] = manifest.date;
    json["notes"] = manifest.notes;
    json["download_url"] = manifest.download_url;
    // Invalid UTF-8 cannot reach here through the readers; replace rather than throw if it ever does.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string manifest_to_page_json(const UpdateManifest& manifest) {
    UpdateManifest shown = manifest;
    shown.download_url = text::mask_passwords(manifest.download_url);
    return manifest_to_json(shown);
}

}  // namespace dunekit::update
