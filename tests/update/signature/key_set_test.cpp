/*
 * Checks minisign keys from single ids and key sets up to verifying a signature against a set.
 * Public keys are parsed from the lines public_key_line gives for a SigningKey, signatures come
 * from sign_bytes, and the signed file reaches verify only as a 64-byte digest. The tests share no
 * state, and the expected refusals name keys by the same id text that the first test pins for the
 * Test key.
 */
#include "update/signature/key_set.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "signing.hpp"
#include "temp_dir.hpp"

using namespace dunekit::update::minisign;
using dunekit::testing::public_key_line;
using dunekit::testing::sign_bytes;
using dunekit::testing::SigningKey;

namespace {

PublicKey key_of(SigningKey key) {
    // value() throws if the line does not parse, so a broken test key fails the test here instead
    // of comparing as some other key.
    return parse_public_key(public_key_line(key)).value();
}

std::string id_of(SigningKey key) {
    return key_id_text(key_of(key).key_id);
}

// verify takes the finished digest and not the bytes, so the tests hash the content themselves, in
// one update before finish.
std::array<std::uint8_t, 64> hash_of(std::string_view bytes) {
    StreamHash hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace

TEST(KeySet, KeyIdsReadAsMinisignWritesThemInAPublicKeyComment) {
    // The comment of tests/keys/test.pub names the key's id.
    EXPECT_EQ(id_of(SigningKey::Test), "9AED54445A4FFD74");
    struct Case {
        const char* name;
        const char* text;
        bool reads;
    };
    // An id is exactly 16 hexadecimal digits in either case. The rows with a G and with a blank
    // are also 16 characters long, so a check of the length alone would let them through.
    const Case cases[] = {
        {"upper case", "9AED54445A4FFD74", true},
        {"lower case", "9aed54445a4ffd74", true},
        {"one digit short", "9AED54445A4FFD7", false},
        {"one digit more", "9AED54445A4FFD740", false},
        {"not hexadecimal", "9AED54445A4FFD7G", false},
        {"blank inside", "9AED5444 A4FFD74", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = parse_key_id(c.text);
        ASSERT_EQ(id.has_value(), c.reads);
        if (id) {
            EXPECT_EQ(*id, key_of(SigningKey::Test).key_id);
        }
    }
}

TEST(KeySet, ReadsTheBaseLinesPartedByCommasOrBlanks) {
    const std::string test = public_key_line(SigningKey::Test);
    const std::string backup = public_key_line(SigningKey::Backup);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<SigningKey>> keys;  // nothing: refused
    };
    // The keys keep the order of the text, so the third row gives Backup before Test, and its
    // trailing comma adds no empty entry. One bad or repeated key refuses the whole set, even
    // after a good one, and so does a text of separators alone.
    const Case cases[] = {
        {"one key", test, std::vector{SigningKey::Test}},
        {"two by a comma", test + "," + backup, std::vector{SigningKey::Test, SigningKey::Backup}},
        {"blanks and line ends", " " + backup + "\n\t" + test + " ,",
         std::vector{SigningKey::Backup, SigningKey::Test}},
        {"the same key twice", test + "," + test, std::nullopt},
        {"a broken key", test + ",RWQnotakey", std::nullopt},
        {"nothing", " , ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto keys = parse_key_set(c.text);
        // error() may be read only when there is no value, and this message is also built when a
        // set was read that should have been refused, hence the choice.
        ASSERT_EQ(keys.has_value(), c.keys.has_value()) << (keys ? "" : keys.error());
        if (!keys) continue;
        ASSERT_EQ(keys->size(), c.keys->size());
        // The sizes were asserted equal above, so the index is valid in both lists.
        for (std::size_t i = 0; i < keys->size(); ++i) EXPECT_EQ((*keys)[i].key, key_of((*c.keys)[i]).key);
    }
}

TEST(KeySet, TheSignatureNamesTheKeyOfTheSetThatChecksIt) {
    const std::string release = "the new executable";
    const auto digest = hash_of(release);
    const std::vector<PublicKey> primary_and_backup{key_of(SigningKey::Test), key_of(SigningKey::Backup)};
    struct Case {
        const char* name;
        SigningKey signer;
        std::vector<PublicKey> keys;
        std::vector<KeyId> revoked;
        std::string error;  // empty: verifies
    };
    // Backup verifies although it stands second, so the place in the set does not decide. The
    // revoked key is still among the keys of its row, and its id in the revoked list turns the
    // refusal from "does not trust" into "is revoked". Revoking Test leaves Backup usable.
    const Case cases[] = {
        {"the primary key", SigningKey::Test, primary_and_backup, {}, ""},
        {"the backup key", SigningKey::Backup, primary_and_backup, {}, ""},
        {"a key outside the set",
         SigningKey::Other,
         primary_and_backup,
         {},
         "signed with key " + id_of(SigningKey::Other) + ", which this program does not trust"},
        {"the backup key once the set has only the primary",
         SigningKey::Backup,
         {key_of(SigningKey::Test)},
         {},
         "signed with key " + id_of(SigningKey::Backup) + ", which this program does not trust"},
        {"a revoked key of the set",
         SigningKey::Test,
         primary_and_backup,
         {key_of(SigningKey::Test).key_id},
         "signed with key " + id_of(SigningKey::Test) + ", which is revoked"},
        {"the backup beside a revoked primary",
         SigningKey::Backup,
         primary_and_backup,
         {key_of(SigningKey::Test).key_id},
         ""},
        {"an empty set",
         SigningKey::Test,
         {},
         {},
         "signed with key " + id_of(SigningKey::Test) + ", which this program does not trust"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signed comment carries the version, and verify below is given the same 0.2.0. With
        // another version there, the rows that should verify would fail for a reason unrelated to
        // the keys.
        const auto signature = parse_signature(sign_bytes(release, "version:0.2.0", c.signer)).value();
        const TrustedKeys trusted{.keys = c.keys, .revoked = c.revoked};
        const auto verified = verify(trusted, signature, digest, "0.2.0");
        if (c.error.empty()) {
            // The message is evaluated only when the check fails, which is just when an error
            // exists to be read.
            EXPECT_TRUE(verified) << verified.error();
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.error);
        }
    }
}

TEST(KeySet, AKeyOfTheSetStillChecksTheFileAndTheComment) {
    const auto signature =
        parse_signature(sign_bytes("genuine", "version:0.2.0", SigningKey::Backup)).value();
    const TrustedKeys trusted{.keys = {key_of(SigningKey::Test), key_of(SigningKey::Backup)}, .revoked = {}};
    // Both calls use a key of the set and get one thing wrong each, so each error has a single
    // cause: here the version fits and the bytes differ, below the bytes fit and the version
    // differs.
    EXPECT_EQ(verify(trusted, signature, hash_of("forged"), "0.2.0").error(),
              "signature does not match the file");
    EXPECT_EQ(verify(trusted, signature, hash_of("genuine"), "0.3.0").error(),
              "trusted comment names another version");
}
