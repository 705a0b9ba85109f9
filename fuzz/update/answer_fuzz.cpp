// The reading of an update server's answer. The prepared text is UTF-8 without a leading byte-order mark
// or trailing white space. The streaming reading gives what the three readings give when the lenient one
// is done on a whole document tree (strict manifest, else any object with a "version" text, else a plain
// version), and its result keeps the promises of every normalised manifest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json_reference.hpp"
#include "manifest_properties.hpp"
#include "require.hpp"
#include "unicode_reference.hpp"
#include "update/answer.hpp"
#include "update/manifest.hpp"

namespace {

using dunekit::fuzz::require;
using dunekit::update::UpdateManifest;
using json = nlohmann::json;

std::optional<UpdateManifest> normalised(std::optional<UpdateManifest> manifest) {
    if (manifest) dunekit::update::normalize_manifest(*manifest);
    return manifest;
}

// The lenient reading on a document tree: "version" must be a text; "date" counts when it is a text,
// and "notes" contributes its text elements when it is an array. The address is always derived.
std::optional<UpdateManifest> lenient_from_tree(const json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string()) return std::nullopt;
    UpdateManifest manifest{.version = version->get<std::string>()};
    if (const auto date = document.find("date"); date != document.end() && date->is_string())
        manifest.date = date->get<std::string>();
    if (const auto notes = document.find("notes"); notes != document.end() && notes->is_array())
        for (const auto& note : *notes)
            if (note.is_string()) manifest.notes.push_back(note.get<std::string>());
    return manifest;
}

std::optional<UpdateManifest> plain_version(std::string_view text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'v';
    });
    if (!plain) return std::nullopt;
    return UpdateManifest{.version = std::string(text)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string prepared = dunekit::update::prepare_answer(body);

    const auto characters = dunekit::fuzz::code_points(prepared);
    require(characters.has_value(), "the prepared answer is well-formed UTF-8");
    if (!characters->empty()) {
        require(characters->front() != U'\uFEFF', "no byte-order mark before the prepared answer");
        require(!dunekit::fuzz::is_unicode_white_space(characters->back()),
                "no white space after the prepared answer");
    }

    const auto manifest = dunekit::update::read_answer(prepared);
    if (manifest) dunekit::fuzz::check_normalised(*manifest);

    if (auto strict = dunekit::update::parse_manifest(prepared)) {
        require(manifest == normalised(std::move(*strict)), "a strict manifest is read as such");
        return 0;
    }
    if (dunekit::fuzz::beyond_the_reference(prepared)) return 0;
    const json document = dunekit::fuzz::json_document(prepared);
    if (document.is_discarded()) {
        // Not JSON to the tree reading either: only a plain version can be read (a lenient reader may
        // accept more than the tree, so nothing is said of other texts).
        if (const auto plain = plain_version(prepared))
            require(manifest == normalised(plain), "a plain version is read as such");
        return 0;
    }
    if (auto lenient = lenient_from_tree(document)) {
        require(manifest == normalised(std::move(lenient)),
                "an object with a version text is read leniently");
        return 0;
    }
    require(manifest == normalised(plain_version(prepared)), "any other document is at most a plain version");
    return 0;
}
