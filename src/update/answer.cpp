#include "update/answer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "update/text.hpp"

namespace dunekit::update {

namespace {

std::optional<UpdateManifest> read_lenient(std::string_view text) {
    // The parser would stop at a NUL byte and take what stands before it for the whole text; a raw NUL is
    // never part of a JSON text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;  // also a text that is not JSON at all
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return std::nullopt;

    UpdateManifest manifest;
    manifest.version = version->get<std::string>();
    if (const auto date = json.find("date"); date != json.end() && date->is_string())
        manifest.date = date->get<std::string>();
    if (const auto notes = json.find("notes"); notes != json.end() && notes->is_array()) {
        for (const auto& note : *notes) {
            if (note.is_string()) manifest.notes.push_back(note.get<std::string>());
        }
    }
    return manifest;
}

std::optional<UpdateManifest> read_plain_version(std::string_view text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'v';
    });
    if (!plain) return std::nullopt;
    UpdateManifest manifest;
    manifest.version = std::string(text);
    return manifest;
}

}  // namespace

std::string prepare_answer(std::string_view body) {
    const std::string decoded = decode_utf8_lossy(body);
    std::string_view text = trim_white_space(decoded);
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return std::string(text);
}

std::optional<UpdateManifest> read_answer(std::string_view prepared) {
    std::optional<UpdateManifest> manifest;
    if (auto strict = parse_manifest(prepared))
        manifest = std::move(*strict);
    else if (auto lenient = read_lenient(prepared))
        manifest = std::move(*lenient);
    else
        manifest = read_plain_version(prepared);
    if (manifest) normalize_manifest(*manifest);
    return manifest;
}

}  // namespace dunekit::update
