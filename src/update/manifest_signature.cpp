/*
 * Checks a manifest's detached signature and reads the signed statement in its trusted comment.
 * verify_manifest hashes the bytes, verifies the signature, then parses the comment and compares
 * product and channel, stopping at the first failure. The publishing time is returned unjudged,
 * together with the signing key's id, so freshness and revocation by the manifest itself remain
 * the caller's to check.
 */
#include "update/manifest_signature.hpp"

#include <charconv>

namespace dunekit::update {

namespace {

constexpr std::string_view kKind = "manifest";

// Text of blanks alone gives an empty view; the early return also keeps npos out of the arithmetic
// below.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const auto start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// The next field up to a single space (or the end); an empty field is an error of the caller's to report.
std::string_view next_field(std::string_view& rest) {
    // Two spaces in a row yield an empty field: "manifest  dunekit" gives "manifest", then "". At
    // the end of the text further calls keep returning empty fields.
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return field;
}

bool is_token(std::string_view field) {
    if (field.empty()) return false;
    for (const char c : field) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::expected<ManifestStamp, std::string> parse_manifest_comment(std::string_view comment) {
    std::string_view rest = trim_blanks(comment);
    // The calls consume the text from left to right, so their order is the order of the fields.
    if (next_field(rest) != kKind) return std::unexpected(std::string("trusted comment is not a manifest's"));
    const std::string_view product = next_field(rest);
    const std::string_view channel = next_field(rest);
    const std::string_view time = next_field(rest);
    // A fifth field shows as a non-empty rest, a missing one as an empty field.
    if (!is_token(product) || !is_token(channel) || time.empty() || !rest.empty())
        return std::unexpected(std::string("trusted comment is not \"manifest <product> <channel> <time>\""));
    std::int64_t published = 0;
    const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), published);
    // Digits as the publisher writes them: from_chars would take a minus sign, and leading zeros would give
    // one time several spellings.
    if (error != std::errc{} || end != time.data() + time.size() || time.front() < '0' ||
        time.front() > '9' || (time.size() > 1 && time.front() == '0'))
        return std::unexpected(std::string("trusted comment has no publishing time"));
    return ManifestStamp{
        .product = std::string(product), .channel = std::string(channel), .published = published};
}

std::expected<VerifiedManifest, std::string> verify_manifest(std::string_view manifest,
                                                             std::string_view signature,
                                                             const minisign::TrustedKeys& trusted,
                                                             std::string_view product,
                                                             std::string_view channel) {
    const auto parsed = minisign::parse_signature(signature);
    if (!parsed) return std::unexpected(parsed.error());
    // The signature is over the hash of the manifest, so the bytes must be exactly those served;
    // parsing and writing the JSON again could change them.
    minisign::StreamHash hash;
    hash.update(manifest);
    const auto digest = hash.finish();
    if (auto verified = minisign::verify_signed(trusted, *parsed, digest); !verified)
        return std::unexpected(verified.error());
    // The comment is parsed after the signature has verified, so its claims decide nothing for a
    // manifest that failed.
    const auto stamp = parse_manifest_comment(parsed->trusted_comment);
    if (!stamp) return std::unexpected(stamp.error());
    // Both comparisons are exact, so a difference in case is a refusal.
    if (stamp->product != product) return std::unexpected(std::string("signed for another product"));
    if (stamp->channel != channel) return std::unexpected(std::string("signed for another channel"));
    return VerifiedManifest{.published = stamp->published, .key_id = parsed->key_id};
}

}  // namespace dunekit::update
