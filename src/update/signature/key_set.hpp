#pragma once
// The set of keys a build trusts: a primary key that signs releases and manifests, and backup keys kept
// offline that can take over when the primary is lost or leaks. A signature names its key by the 8-byte key
// id, which picks the key of the set that checks it; a revoked id is refused even when it is in the set.
//
// Key ids are written as minisign prints them in a public key's comment: the id read as a little-endian
// 64-bit number, in 16 uppercase hexadecimal digits.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/signature/minisign.hpp"

namespace dunekit::update::minisign {

struct TrustedKeys {
    std::vector<PublicKey> keys;
    std::vector<KeyId> revoked;
};

// The base64 key lines of a set, parted by commas or white space; at least one, each read as
// parse_public_key reads a line, no id twice.
std::expected<std::vector<PublicKey>, std::string> parse_key_set(std::string_view text);

std::string key_id_text(const KeyId& id);

// The id from its 16 hexadecimal digits (either case); nothing for any other text.
std::optional<KeyId> parse_key_id(std::string_view text);

// The key of `trusted` that `signature` names. The error names the id: revoked, or not in the set.
std::expected<PublicKey, std::string> signing_key(const TrustedKeys& trusted, const Signature& signature);

// verify_signed with the key the signature names.
std::expected<void, std::string> verify_signed(const TrustedKeys& trusted, const Signature& signature,
                                               std::span<const std::uint8_t> signed_message);

// verify with the key the signature names.
std::expected<void, std::string> verify(const TrustedKeys& trusted, const Signature& signature,
                                        std::span<const std::uint8_t> signed_message,
                                        std::string_view expected_version);

}  // namespace dunekit::update::minisign
