#include "update/manifest.hpp"

#include <fmt/format.h>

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
        manifest.download_url = fmt::format("{}/version/{}/dunekit.exe", UPDATE_BASE_URL, manifest.version);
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
