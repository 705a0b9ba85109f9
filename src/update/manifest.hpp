#pragma once
// The manifest of a release: the record of "latest.json" and of the update server's answer, its strict
// reading, its normalisation, and its JSON form for the page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/signature/minisign.hpp"

namespace dunekit::update {

// The "rollout" member: the percentage of installs a release is offered to. Older launchers skip it.
struct Rollout {
    bool present = false;               // absent: offered to every install
    std::optional<std::int64_t> value;  // the integer given; nothing when the member is of another type

    bool operator==(const Rollout&) const = default;
};

// One entry of the "patches" member: a zstd patch that turns the executable of an earlier release into
// this one. Older launchers skip the member (an unknown key of the object form).
struct Patch {
    std::string base_version;
    std::string base_sha256;  // of the base executable: 64 lowercase hex digits
    std::string url;
    std::uint64_t size = 0;  // of the patch file

    bool operator==(const Patch&) const = default;
};

// The "compressed" member: the release's executable as one zstd frame, for a full update that moves
// fewer bytes than the file itself. Older launchers skip the member.
struct CompressedRelease {
    std::string url;
    std::uint64_t size = 0;  // of the compressed file

    bool operator==(const CompressedRelease&) const = default;
};

struct UpdateManifest {
    std::string version;
    std::string date;
    std::vector<std::string> notes;
    std::string download_url;
    Rollout rollout{};
    std::vector<Patch> patches{};
    // The "size" member: the executable's length in bytes, which bounds what any download of the release
    // may write. Older launchers skip it.
    std::optional<std::uint64_t> size{};
    std::optional<CompressedRelease> compressed{};
    // The "revoked_keys" member: ids of release keys that no longer count (key_id_text's form), kept by
    // every install that accepts the signed manifest. Older launchers skip it; an id that does not read is
    // left out.
    std::vector<minisign::KeyId> revoked_keys{};
    // The "mirrors" member: base addresses of copies of the update site ("https://m1.example/dunekit/"),
    // asked in turn for a file of the update when its own address gives it up. Older launchers skip it;
    // read leniently, only "http://" and "https://" addresses without query or fragment are kept.
    std::vector<std::string> mirrors{};

    bool operator==(const UpdateManifest&) const = default;
};

// Strict reading of a manifest document (object or array form); "version" is required, "rollout" and
// "size" must be integers when present (the rollout's range is the rollout's business; a size below 1 is
// no size). The error text is for diagnosis only. "patches" and "compressed" are read in the same pass but
// never fail the document: an entry that is not well-formed is left out, since it only costs the full
// download.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view text);

// Trims the version (Unicode white space) and strips its leading lowercase 'v's, in turns until neither
// changes it, so that neither is left in front; a blank download address becomes the channel's
// UPDATE_CHANNEL_URL + "/version/" + version + "/" + its release file ("dunekit.exe" on Windows, where the
// channel is UPDATE_BASE_URL itself). Date and notes stay.
void normalize_manifest(UpdateManifest& manifest);

// JSON text of the manifest with the members version, date, notes, download_url in this order (the rollout
// is the check's business, the patches the download's, neither the page's).
std::string manifest_to_json(const UpdateManifest& manifest);

// The same as the page receives it: a password in the download address is masked, as in the log.
std::string manifest_to_page_json(const UpdateManifest& manifest);

}  // namespace dunekit::update
