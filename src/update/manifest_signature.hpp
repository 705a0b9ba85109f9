#pragma once
// The publisher's signature of a manifest: a detached minisign signature beside it ("<address>.minisig"),
// prehashed, made with a release key of the set the program trusts. Its trusted comment binds what the
// manifest's bytes cannot say:
//
//   "manifest <product> <channel> <publishing time in UTC seconds since 1970>"
//
// e.g. "manifest dunekit linux-x86_64 1765800000", so that a manifest of another product or platform, or
// an older one of this, cannot be passed off as the current one.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "update/signature/key_set.hpp"

namespace dunekit::update {

inline constexpr std::string_view kManifestProduct = "dunekit";

struct ManifestStamp {
    std::string product;
    std::string channel;
    std::int64_t published = 0;  // UTC seconds since 1970

    bool operator==(const ManifestStamp&) const = default;
};

// Reads a trusted comment of the form above: four fields parted by single spaces (blanks around the whole
// aside), the time in ASCII digits without leading zeros that fit a signed 64-bit number. The error says
// what is wrong.
std::expected<ManifestStamp, std::string> parse_manifest_comment(std::string_view comment);

struct VerifiedManifest {
    std::int64_t published = 0;  // UTC seconds since 1970
    minisign::KeyId key_id{};    // of the key that signed it
};

// Verifies `manifest` (the bytes as served) against the ".minisig" text with the key of `trusted` that the
// signature names, and that its comment names `product` and `channel`. The error says why the manifest is
// refused, for the log.
std::expected<VerifiedManifest, std::string> verify_manifest(std::string_view manifest,
                                                             std::string_view signature,
                                                             const minisign::TrustedKeys& trusted,
                                                             std::string_view product,
                                                             std::string_view channel);

}  // namespace dunekit::update
