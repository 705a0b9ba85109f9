/*
 * Checks how minisign keys and signatures are read and verified, using files that the test helpers
 * sign on the spot. A typical test writes bytes into a temporary folder, has them signed, parses
 * the signature text and hands it to verify_file with the test key, the file and the version
 * expected. Parsing judges the form alone; verification must then match key id, content, trusted
 * comment and version. Where a test changes an input, it does so after signing, because the
 * signature belongs to the bytes on disk at that moment.
 */
#include "update/signature/minisign.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"
#include "temp_dir.hpp"

using namespace dunekit::update::minisign;
using dunekit::testing::public_key_line;
using dunekit::testing::sign_file;
using dunekit::testing::SignatureForm;
using dunekit::testing::SigningKey;
using dunekit::testing::TempDir;

namespace {

// Unwraps with value(), which throws if the key line cannot be read, so a broken fixture stops the
// calling test instead of passing for a refused signature.
PublicKey test_key() {
    return parse_public_key(public_key_line()).value();
}

std::string release_bytes() {
    std::string bytes(4096, '\0');
    // The pattern is fixed, so a failure can be repeated; byte 1234, for example, is (1234 * 7 +
    // 3) mod 256 = 193.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

}  // namespace

TEST(Minisign, ReadsThePublicKeyFileOrItsLine) {
    const std::string file =
        dunekit::testing::read_whole(dunekit::testing::test_key_file(SigningKey::Test, ".pub"));
    const auto from_file = parse_public_key(file);
    const auto from_line = parse_public_key(public_key_line());
    // Both results are asserted before the comparisons dereference them, which is undefined for a
    // result that holds an error.
    ASSERT_TRUE(from_file) << from_file.error();
    ASSERT_TRUE(from_line) << from_line.error();
    EXPECT_EQ(from_file->key, from_line->key);
    EXPECT_EQ(from_file->key_id, from_line->key_id);

    // The long entries miss a readable key by one detail: four extra base64 characters decode to
    // three extra bytes, while a single byte above 0x7F replaces one character and leaves the
    // length right.
    for (const char* bad :
         {"", "RWQ", "not base64!", "RWR0/U9aRFTtmrCyjSi+OE/HQotoeGdTgBQwr4z45WL1+NLpHN4hAODXAAAA",
          "untrusted comment: x\nRWR0\nRWR0\n",
          // Bytes above 0x7F where the key's '/' and 'E' stand (the decoder took them for '/').
          "RWR0\x80U9aRFTtmrCyjSi+OE/HQotoeGdTgBQwr4z45WL1+NLpHN4hAODX",
          "RWR0/U9aRFTtmrCyjSi+O\xff/HQotoeGdTgBQwr4z45WL1+NLpHN4hAODX"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_public_key(bad));
    }
}

TEST(Minisign, VerifiesWhatTheMinisignToolSigned) {
    struct Case {
        const char* name;
        SignatureForm form;
        SigningKey key;
        std::string trusted_comment;
        std::string expected_version;
        bool flip_a_byte;
        bool valid;
    };
    const Case cases[] = {
        {"prehashed", SignatureForm::Prehashed, SigningKey::Test, "version:0.2.0", "0.2.0", false, true},
        {"legacy, refused: its form is not signed and needs the whole file", SignatureForm::Legacy,
         SigningKey::Test, "version:0.2.0", "0.2.0", false, false},
        {"another token beside the version", SignatureForm::Prehashed, SigningKey::Test,
         "timestamp:1 version:0.2.0", "0.2.0", false, false},
        {"two versions, either of which would pass", SignatureForm::Prehashed, SigningKey::Test,
         "version:0.2.0 version:0.3.0", "0.2.0", false, false},
        {"blanks around", SignatureForm::Prehashed, SigningKey::Test, "\tversion:0.2.0  ", "0.2.0", false,
         true},
        {"prehashed, one byte flipped", SignatureForm::Prehashed, SigningKey::Test, "version:0.2.0", "0.2.0",
         true, false},
        {"legacy, one byte flipped", SignatureForm::Legacy, SigningKey::Test, "version:0.2.0", "0.2.0", true,
         false},
        {"another key", SignatureForm::Prehashed, SigningKey::Other, "version:0.2.0", "0.2.0", false, false},
        {"an older release replayed", SignatureForm::Prehashed, SigningKey::Test, "version:0.1.9", "0.2.0",
         false, false},
        {"version only as a prefix", SignatureForm::Prehashed, SigningKey::Test, "version:0.2.0.1", "0.2.0",
         false, false},
        {"token glued to another", SignatureForm::Prehashed, SigningKey::Test, "myversion:0.2.0", "0.2.0",
         false, false},
        {"no version at all", SignatureForm::Prehashed, SigningKey::Test, "timestamp:1", "0.2.0", false,
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes and file are made afresh for each case; a byte flipped by an earlier case would
        // otherwise stay in the shared folder.
        std::string bytes = release_bytes();
        const auto file = dir.write("dunekit_update.exe", bytes);
        const auto signature = parse_signature(sign_file(file, c.trusted_comment, c.key, c.form));
        // Legacy signatures have to parse as well: their refusal is expected from verify_file, not
        // from the parser.
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->algorithm,
                  c.form == SignatureForm::Legacy ? Algorithm::Legacy : Algorithm::Prehashed);
        // The comment must come back with its blanks, because the global signature covers it
        // exactly as it was signed.
        EXPECT_EQ(signature->trusted_comment, c.trusted_comment);
        if (c.flip_a_byte) {
            // Flipping the lowest bit turns 193 into 192 and keeps the length at 4096, so only a
            // check of the content can notice it.
            bytes[1234] ^= 0x01;
            dir.write("dunekit_update.exe", bytes);
        }
        EXPECT_EQ(verify_file(test_key(), *signature, file, c.expected_version).has_value(), c.valid);
    }
}

TEST(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
    TempDir dir;
    const auto file = dir.write("f", release_bytes());
    auto signature = parse_signature(sign_file(file, "version:0.1.9"));
    ASSERT_TRUE(signature);
    // The edited comment names the very version asked for below, so the version check alone would
    // accept it.
    signature->trusted_comment = "version:0.2.0";  // edited after signing
    const auto checked = verify_file(test_key(), *signature, file, "0.2.0");
    ASSERT_FALSE(checked);
    // The exact text tells this refusal apart from one over the version, the key or the content.
    EXPECT_EQ(checked.error(), "trusted comment does not match its signature");
}

TEST(Minisign, ASignatureWhoseKeyIdWasAlteredIsRefused) {
    // The key id is covered by neither signature: only the comparison with the key's own id refuses it.
    TempDir dir;
    const auto file = dir.write("f", release_bytes());
    auto signature = parse_signature(sign_file(file, "version:0.2.0"));
    ASSERT_TRUE(signature);
    // The unaltered signature has to pass first, otherwise the refusals below could have another
    // cause.
    ASSERT_TRUE(verify_file(test_key(), *signature, file, "0.2.0"));
    // A minisign key id has eight bytes, so 0 and 7 are its two ends; a comparison that covered
    // only part of the id would miss one of them.
    for (const std::size_t byte : {0u, 7u}) {
        SCOPED_TRACE(byte);
        auto altered = *signature;
        altered.key_id[byte] ^= 0x01;
        const auto checked = verify_file(test_key(), altered, file, "0.2.0");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "signed with another key");
    }
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
    TempDir dir;
    const auto file = dir.write("f", release_bytes());
    const std::string good = sign_file(file, "version:1");
    ASSERT_TRUE(parse_signature(good));
    // getline drops the line ends, and a final one adds no empty entry, so a good file gives four
    // lines. The size assertion also guards the indices 0 to 3 used below.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(good);
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string text;
        for (const auto& part : parts) text += part + "\n";
        return text;
    };
    // Takes the line by value and keeps its length, so the original stays intact and the refusal
    // has to come from the character itself.
    const auto with_byte = [](std::string line, std::size_t at) {
        line[at] = '\x80';
        return line;
    };
    // The signature line holds 74 bytes: its last character before the '=' carries two unused bits.
    const auto with_unused_bit = [](std::string line) {
        // 74 bytes are 592 bits but 99 base64 characters carry 594, which leaves two spare zero
        // bits. Setting the lower one turns index 16, 'Q', into 17, 'R'; a lenient decoder would
        // read the same bytes from both spellings.
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        char& last = line[line.size() - 2];
        last = alphabet[alphabet.find(last) | 1];
        return line;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Cutting a line to 40 characters leaves whole base64 groups that decode to 30 bytes, so only
    // the length is wrong. The binary text states its size of 7 because it begins with a zero
    // byte, where a plain C string would already end.
    const Case cases[] = {
        {"empty", ""},
        {"three lines", join({lines[0], lines[1], lines[2]})},
        {"no untrusted comment", join({"comment: x", lines[1], lines[2], lines[3]})},
        {"no trusted comment", join({lines[0], lines[1], "comment: x", lines[3]})},
        {"signature line cut short", join({lines[0], lines[1].substr(0, 40), lines[2], lines[3]})},
        {"global signature cut short", join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)})},
        {"a public key where the signature belongs", join({lines[0], public_key_line(), lines[2], lines[3]})},
        {"five lines", good + "extra\n"},
        {"binary noise", std::string("\x00\xff\x10\n\n\n\n", 7)},
        {"a byte above 0x7F in the signature line",
         join({lines[0], with_byte(lines[1], 20), lines[2], lines[3]})},
        {"a byte above 0x7F in the global signature",
         join({lines[0], lines[1], lines[2], with_byte(lines[3], 7)})},
        {"unused bits set before the padding",
         join({lines[0], with_unused_bit(lines[1]), lines[2], lines[3]})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_signature(c.text));
    }
    // Windows line ends are read as well.
    EXPECT_TRUE(parse_signature(join({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3] + "\r"})));
}
