#pragma once
// Detached signatures in the minisign format, verified with Ed25519. Publishers sign a release with the
// minisign tool; the program verifies the downloaded file against the public key built into it.
//
// A public key is the base64 of "Ed", an 8-byte key id and the 32-byte key. A signature file has four
// lines: an untrusted comment, the base64 of the algorithm ("Ed": Ed25519 over the file itself, "ED":
// Ed25519 over the file's BLAKE2b-512 hash), the key id and the 64-byte signature, then "trusted comment: "
// with its text, and the base64 of the global signature over the 64 signature bytes and that text.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace dunekit::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The public key from its base64 line, or from the whole ".pub" file (the line after the comment).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A ".minisig" file. Checks its form only; nothing is verified here.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// BLAKE2b-512 of a byte stream, fed in pieces as they arrive.
class StreamHash {
  public:
    StreamHash();
    void update(std::span<const char> bytes);
    std::array<std::uint8_t, 64> finish();

  private:
    crypto_generichash_state state_{};
};

// Verifies a signature of the prehashed form (the legacy form is refused) and the global signature
// against the key, whatever the trusted comment says: the caller reads what it names. `signed_message` is
// the file's BLAKE2b-512 hash. The error says what failed, for diagnosis.
std::expected<void, std::string> verify_signed(const PublicKey& key, const Signature& signature,
                                               std::span<const std::uint8_t> signed_message);

// verify_signed, and that the trusted comment is exactly "version:<expected_version>" (blanks around it
// aside), so that an older signed release cannot pass for a newer one.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> signed_message,
                                        std::string_view expected_version);

// Verifies a file on disk, hashed in pieces.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file,
                                             std::string_view expected_version);

}  // namespace dunekit::update::minisign
