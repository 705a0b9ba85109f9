/*
 * Turns the text of a release manifest into an UpdateManifest, brings it to a normal form and
 * writes it back out as JSON. The strict reader checks the document against the field tables and
 * hands back values by position, which parse_manifest passes to one small reader per optional
 * member. Those readers drop what is malformed instead of failing, so an error comes from the
 * strict reader alone. Normalising is a separate step that parse_manifest does not take, so a
 * caller that needs a clean version or a derived download address runs it afterwards.
 */
#include "update/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "build_config.hpp"
#include "text/strict_record.hpp"
#include "text/text.hpp"
#include "update/signature/key_set.hpp"

namespace dunekit::update {

namespace {

// read_patches picks these up by position (0 to 3), so a change of order here must be made there
// too.
constexpr std::array<text::FieldSpec, 4> kPatchMembers{{
    {"base_version", text::FieldKind::Text, true},
    {"base_sha256", text::FieldKind::Text, true},
    {"url", text::FieldKind::Text, true},
    {"size", text::FieldKind::Integer, true},
}};

// read_compressed relies on this order: address at 0, size at 1.
constexpr std::array<text::FieldSpec, 2> kCompressedMembers{{
    {"url", text::FieldKind::Text, true},
    {"size", text::FieldKind::Integer, true},
}};

// The position in this table is the index parse_manifest uses, so a field put in the middle shifts
// those behind it; one added at the end leaves the existing indices valid.
constexpr std::array<text::FieldSpec, 10> kManifestFields{{
    {"version", text::FieldKind::Text, true},
    {"date", text::FieldKind::Text, false},
    {"notes", text::FieldKind::TextList, false},
    {"download_url", text::FieldKind::Text, false},
    {"rollout", text::FieldKind::Integer, false},
    // The download's own members, which the array form never had.
    {"patches", text::FieldKind::EntryList, false, kPatchMembers, true},
    {"size", text::FieldKind::Integer, false, {}, true},
    {"compressed", text::FieldKind::Entry, false, kCompressedMembers, true},
    {"revoked_keys", text::FieldKind::TextList, false, {}, true},
    {"mirrors", text::FieldKind::LooseTextList, false, {}, true},
}};

// Moves the alternative T out of the value, or gives an empty T when it holds something else, so
// an absent text reads as "" and an absent list as empty. The source is left moved-from, so a
// value is to be taken once.
template <class T, class Value>
T take(Value& value) {
    if (auto* present = std::get_if<T>(&value)) return std::move(*present);
    return T{};
}

// The integer passes unchecked, so 150 or -1 arrives as given; without an integer the rollout
// counts as absent.
Rollout read_rollout(const text::FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return Rollout{.present = true, .value = *integer};
    return Rollout{};
}

// Zero and negative sizes read as no size, the same as an absent member, and the sign test keeps
// the cast from wrapping.
std::optional<std::uint64_t> read_size(const text::FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value); integer && *integer > 0)
        return static_cast<std::uint64_t>(*integer);
    return std::nullopt;
}

// Capital digits are refused, so a hash has one spelling and can be compared as plain text.
bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The well-formed entries of "patches".
std::vector<Patch> read_patches(text::FieldValue& value) {
    std::vector<Patch> patches;
    for (auto& entry : take<std::vector<text::Entry>>(value)) {
        Patch patch{.base_version = take<std::string>(entry[0]),
                    .base_sha256 = take<std::string>(entry[1]),
                    .url = take<std::string>(entry[2]),
                    .size = 0};
        const std::int64_t size = take<std::int64_t>(entry[3]);
        // The sign is tested before the cast below, which would turn -1 into 18446744073709551615.
        // A size of 0 passes here, unlike in read_compressed, and base_version is not checked.
        if (!is_sha256_hex(patch.base_sha256) || patch.url.empty() || size < 0) continue;
        patch.size = static_cast<std::uint64_t>(size);
        patches.push_back(std::move(patch));
    }
    return patches;
}

// An absent member, an empty address and a size below 1 all give nothing, so a result always has
// an address and a positive size.
std::optional<CompressedRelease> read_compressed(text::FieldValue& value) {
    auto* entry = std::get_if<text::Entry>(&value);
    if (!entry) return std::nullopt;
    CompressedRelease compressed{.url = take<std::string>((*entry)[0]), .size = 0};
    const std::int64_t size = take<std::int64_t>((*entry)[1]);
    if (compressed.url.empty() || size <= 0) return std::nullopt;
    compressed.size = static_cast<std::uint64_t>(size);
    return compressed;
}

std::vector<minisign::KeyId> read_key_ids(text::FieldValue& value) {
    std::vector<minisign::KeyId> ids;
    for (const auto& text : take<std::vector<std::string>>(value)) {
        // Ids are compared after parsing, so two spellings that parse to the same id are kept
        // once, at the place of the first.
        if (const auto id = minisign::parse_key_id(text); id && std::ranges::find(ids, *id) == ids.end())
            ids.push_back(*id);
    }
    return ids;
}

// A mirror's base address: a web address (lower-case scheme) with a host, and without a query or a
// fragment, which the file's own rest of the address brings.
bool is_mirror_base(std::string_view url) {
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme))
            return url.size() > scheme.size() && url[scheme.size()] != '/' &&
                   url.find_first_of("?# \t\r\n") == std::string_view::npos;
    }
    return false;
}

std::vector<std::string> read_mirrors(text::FieldValue& value) {
    std::vector<std::string> mirrors;
    for (auto& url : take<std::vector<std::string>>(value)) {
        if (is_mirror_base(url) && std::ranges::find(mirrors, url) == mirrors.end())
            mirrors.push_back(std::move(url));
    }
    return mirrors;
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
        .patches = read_patches((*values)[5]),
        .size = read_size((*values)[6]),
        .compressed = read_compressed((*values)[7]),
        .revoked_keys = read_key_ids((*values)[8]),
        .mirrors = read_mirrors((*values)[9]),
    };
}

void normalize_manifest(UpdateManifest& manifest) {
    // Trimming and stripping take turns until neither changes anything: white space behind the 'v's
    // ("v 2") would otherwise end up in front of the version and in the derived download address.
    std::string_view version = manifest.version;
    // Starting one above the length forces a first round, and rounds only shorten the text, so the
    // loop ends. " v v2 " (6 characters) becomes " v2" (3), then "2" (1), and a third round
    // changes nothing.
    for (std::size_t before = version.size() + 1; version.size() != before;) {
        before = version.size();
        version = text::trim_white_space(version);
        while (version.starts_with('v')) version.remove_prefix(1);
    }
    // The view points into manifest.version, so a new string is built before the old one is
    // replaced. This has to precede the address below, which contains the cleaned version.
    manifest.version = std::string(version);
    if (text::trim_white_space(manifest.download_url).empty())
        manifest.download_url =
            fmt::format("{}/version/{}/{}", UPDATE_CHANNEL_URL, manifest.version, kReleaseFileName);
}

std::string manifest_to_json(const UpdateManifest& manifest) {
    // The ordered type keeps members as inserted; plain nlohmann::json would sort them by name and
    // put date first.
    nlohmann::ordered_json json;
    json["version"] = manifest.version;
    json["date"] = manifest.date;
    json["notes"] = manifest.notes;
    json["download_url"] = manifest.download_url;
    // Invalid UTF-8 cannot reach here through the readers; replace rather than throw if it ever does.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string manifest_to_page_json(const UpdateManifest& manifest) {
    // Masking works on a copy, because the caller's manifest still needs the real password for the
    // download.
    UpdateManifest shown = manifest;
    shown.download_url = text::mask_passwords(manifest.download_url);
    return manifest_to_json(shown);
}

}  // namespace dunekit::update
