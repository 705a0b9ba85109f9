/*
 * Reads a list of public keys, turns key ids into text and back, and picks the key that checks a
 * signature. Both checking functions go through signing_key first, which turns away revoked and
 * unknown ids, and then hand the chosen key to the overload for a single key. No state is kept
 * between calls.
 */
#include "update/signature/key_set.hpp"

#include <algorithm>

namespace dunekit::update::minisign {

namespace {

constexpr std::string_view kSeparators = ", \t\r\n";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
// A set is a handful of keys; a longer list is a mistake in the build settings.
constexpr std::size_t kMaxKeys = 16;

bool contains(std::span<const KeyId> ids, const KeyId& id) {
    return std::ranges::find(ids, id) != ids.end();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::expected<std::vector<PublicKey>, std::string> parse_key_set(std::string_view text) {
    std::vector<PublicKey> keys;
    while (true) {
        const auto start = text.find_first_not_of(kSeparators);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find_first_of(kSeparators);
        const auto key = parse_public_key(text.substr(0, end));
        if (!key) return std::unexpected(key.error());
        // signing_key takes the first key with a matching id, so a second key under the same id
        // would never be tried.
        if (std::ranges::any_of(keys, [&](const PublicKey& known) { return known.key_id == key->key_id; }))
            return std::unexpected("key set: key " + key_id_text(key->key_id) + " twice");
        // Tested before the key is added: a 16th key still fits, a 17th fails the whole set.
        if (keys.size() == kMaxKeys) return std::unexpected(std::string("key set: too many keys"));
        keys.push_back(*key);
        if (end == std::string_view::npos) break;
        // The separator itself stays in front; the next round skips it with any others, so "A,\n
        // B" gives two entries and no empty one.
        text.remove_prefix(end);
    }
    if (keys.empty()) return std::unexpected(std::string("key set: no key"));
    return keys;
}

std::string key_id_text(const KeyId& id) {
    std::string text;
    // The id's lowest byte is stored first, so it is read from the back: bytes 01 02 03 04 05 06
    // 07 08 give "0807060504030201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text.push_back(kHexDigits[*byte >> 4]);
        text.push_back(kHexDigits[*byte & 0x0F]);
    }
    return text;
}

std::optional<KeyId> parse_key_id(std::string_view text) {
    KeyId id{};
    // The exact length keeps both digit reads below in range.
    if (text.size() != 2 * id.size()) return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Reverses key_id_text: the first two digits fill id[7], the last two id[0].
        id[id.size() - 1 - i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::expected<PublicKey, std::string> signing_key(const TrustedKeys& trusted, const Signature& signature) {
    // Tested before the lookup, so a revoked id is reported as revoked whether or not its key is
    // in the set.
    if (contains(trusted.revoked, signature.key_id))
        return std::unexpected("signed with key " + key_id_text(signature.key_id) + ", which is revoked");
    const auto key = std::ranges::find_if(
        trusted.keys, [&](const PublicKey& candidate) { return candidate.key_id == signature.key_id; });
    if (key == trusted.keys.end())
        return std::unexpected("signed with key " + key_id_text(signature.key_id) +
                               ", which this program does not trust");
    return *key;
}

std::expected<void, std::string> verify_signed(const TrustedKeys& trusted, const Signature& signature,
                                               std::span<const std::uint8_t> signed_message) {
    const auto key = signing_key(trusted, signature);
    if (!key) return std::unexpected(key.error());
    // `*key` is a PublicKey, which selects the single-key overload and not this function again.
    return verify_signed(*key, signature, signed_message);
}

std::expected<void, std::string> verify(const TrustedKeys& trusted, const Signature& signature,
                                        std::span<const std::uint8_t> signed_message,
                                        std::string_view expected_version) {
    const auto key = signing_key(trusted, signature);
    if (!key) return std::unexpected(key.error());
    return verify(*key, signature, signed_message, expected_version);
}

}  // namespace dunekit::update::minisign
