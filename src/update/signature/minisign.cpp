/*
 * Parses minisign keys and signatures and checks them with libsodium. Text passes through
 * split_lines and decode_exact into arrays of fixed size. verify_file hashes a file through
 * StreamHash and gives the digest to verify, which lets verify_signed do the two Ed25519 checks
 * before it compares the version in the trusted comment. A parsed Signature proves nothing until
 * verify_signed has accepted it. The first failure ends the work and comes back as text.
 */
#include "update/signature/minisign.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

namespace dunekit::update::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxLineBytes = 8192;  // far above any real key or signature line

// sodium_init returns 0 the first time and 1 when the library is already initialised, so only a
// negative result is a failure. The static local runs it once even with concurrent callers, and a
// failure is remembered as well.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits the text into lines ended by LF (a CR before it is dropped); the last line may lack its LF.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // When no LF is left, end is npos and substr takes the whole rest. A text ending in LF
        // gives no extra empty line, but a blank line in the middle is kept as an empty one, so it
        // counts towards the line totals the parsers check.
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly `size` bytes from one line of standard base64 with padding, spelt as the encoder spells them.
template <std::size_t size>
std::expected<std::array<std::uint8_t, size>, std::string> decode_exact(std::string_view line,
                                                                        std::string_view what) {
    if (line.size() > kMaxLineBytes) return std::unexpected(std::string(what) + ": line too long");
    std::array<std::uint8_t, size + 3> buffer{};  // room to notice a longer value
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, the decoder can succeed although it stopped at a foreign
    // character, so the pointer must also have reached the end of the line. For a size of 42 the
    // buffer holds 45 bytes: a valid line of 60 characters still decodes and is reported as a
    // wrong length, while one of 64 no longer fits and is reported as not base64.
    if (sodium_base642bin(buffer.data(), buffer.size(), line.data(), line.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size())
        return std::unexpected(std::string(what) + ": not base64");
    if (length != size) return std::unexpected(std::string(what) + ": wrong length");
    // libsodium's decoder takes every byte above 0x7F for '/', so a line of other characters can decode;
    // only the one canonical spelling of the value counts.
    std::string canonical(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    // The encoded length includes a terminating NUL: 42 bytes need 56 characters and that one, 57
    // in all. It has to go before the comparison, or no line would ever match.
    sodium_bin2base64(canonical.data(), canonical.size(), buffer.data(), size,
                      sodium_base64_VARIANT_ORIGINAL);
    canonical.pop_back();  // the terminating NUL
    if (canonical != line) return std::unexpected(std::string(what) + ": not base64");
    std::array<std::uint8_t, size> out{};
    std::copy_n(buffer.begin(), size, out.begin());
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const auto start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    // A character that is not blank exists at this point, so the search from the end cannot fail.
    // For " version:1 " start is 1 and the last index is 9, which gives 9 characters.
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium unavailable"));
    auto lines = split_lines(text);
    // The comment line is optional, so a bare key line and a whole key file both work. It is
    // removed before the count below, which means a text holding only a comment is refused.
    if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 1) return std::unexpected(std::string("public key: expected one key line"));
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is where
    // the offsets 2 and 10 below come from.
    const auto raw = decode_exact<42>(lines.front(), "public key");
    if (!raw) return std::unexpected(raw.error());
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("public key: not Ed25519"));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium unavailable"));
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Checked before any indexing, since the code below reads lines[0] to lines[3] directly.
    if (lines.size() != 4) return std::unexpected(std::string("signature: expected four lines"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("signature: no untrusted comment"));
    if (!lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("signature: no trusted comment"));

    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    const auto raw = decode_exact<74>(lines[1], "signature");
    if (!raw) return std::unexpected(raw.error());
    const auto global = decode_exact<64>(lines[3], "global signature");
    if (!global) return std::unexpected(global.error());

    Signature signature;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        signature.algorithm = Algorithm::Legacy;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        signature.algorithm = Algorithm::Prehashed;
    else
        return std::unexpected(std::string("signature: unknown algorithm"));
    std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
    // Kept untrimmed because the global signature is checked over exactly these bytes; blanks are
    // set aside only when verify compares the version.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    signature.global_signature = *global;
    return signature;
}

StreamHash::StreamHash() {
    sodium_ready();
    // No key and the maximum output of 64 bytes make this plain BLAKE2b-512. The output length is
    // part of the initial state, so finish has to ask for the same 64 bytes.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void StreamHash::update(std::span<const char> bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the stream: the state is spent afterwards, and another hash needs a new StreamHash.
std::array<std::uint8_t, 64> StreamHash::finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
}

std::expected<void, std::string> verify_signed(const PublicKey& key, const Signature& signature,
                                               std::span<const std::uint8_t> signed_message) {
    if (!sodium_ready()) return std::unexpected(std::string("libsodium unavailable"));
    // The legacy form signs the whole file, which would have to be held in memory; nothing covers the
    // algorithm bytes, so whoever serves the signature could choose that form.
    if (signature.algorithm != Algorithm::Prehashed)
        return std::unexpected(std::string("legacy signatures are not accepted"));
    // Comparing the ids gives a clearer error for a different key; the proof itself is the Ed25519
    // check that follows.
    if (signature.key_id != key.key_id) return std::unexpected(std::string("signed with another key"));
    if (crypto_sign_verify_detached(signature.signature.data(), signed_message.data(), signed_message.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("signature does not match the file"));

    // The global signature covers the 64 signature bytes followed by the comment text, so
    // "version:1.2.3" gives a message of 64 + 13 = 77 bytes. This binds the comment to this one
    // signature: a comment taken from another release fails here.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return std::unexpected(std::string("trusted comment does not match its signature"));
    return {};
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> signed_message,
                                        std::string_view expected_version) {
    // The comment is read only after its signature has been checked. An empty expected version is
    // refused below, since a bare "version:" would otherwise match it.
    if (auto verified = verify_signed(key, signature, signed_message); !verified) return verified;
    // Exactly the one version: a comment naming two would pass for both.
    if (expected_version.empty() ||
        trim_blanks(signature.trusted_comment) != "version:" + std::string(expected_version))
        return std::unexpected(std::string("trusted comment names another version"));
    return {};
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file,
                                             std::string_view expected_version) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot open the file"));
    StreamHash hash;
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets both eof and fail, yet its gcount bytes still
    // belong to the file and are hashed before the loop ends. A file of exactly 65536 bytes takes
    // a second read that adds nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
    }
    // The loop also ends on a read error, and only eof tells the two apart; without this test the
    // digest of a partial file would be checked.
    if (!in.eof()) return std::unexpected(std::string("cannot read the file"));
    const auto digest = hash.finish();
    return verify(key, signature, digest, expected_version);
}

}  // namespace dunekit::update::minisign
