/*
 * Checks how revoked key ids are kept in a record file in a folder, read back, and set beside the
 * keys a program carries. Each test fills the record in its own temporary folder, through
 * keep_revoked_keys or by hand, and reads it through revoked_keys or trusted_keys, so that file is
 * the only state passed between the calls.
 */
#include "update/revoked_keys.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"
#include "temp_dir.hpp"

using dunekit::testing::public_key_line;
using dunekit::testing::read_whole;
using dunekit::testing::SigningKey;
using dunekit::testing::TempDir;
using dunekit::update::keep_revoked_keys;
using dunekit::update::kRevokedKeysRecordName;
using dunekit::update::revoked_keys;
using dunekit::update::minisign::KeyId;

namespace {

KeyId id_of(SigningKey key) {
    return dunekit::update::minisign::parse_public_key(public_key_line(key)).value().key_id;
}

}  // namespace

TEST(RevokedKeys, TheRecordOnlyEverGrows) {
    const TempDir folder;
    EXPECT_TRUE(revoked_keys(folder.path()).empty());

    ASSERT_TRUE(keep_revoked_keys(folder.path(), std::vector{id_of(SigningKey::Test)}));
    EXPECT_EQ(read_whole(folder.path() / kRevokedKeysRecordName), "9AED54445A4FFD74\n");
    // A later manifest that names another id, or none, adds to the record and takes nothing from it.
    ASSERT_TRUE(
        keep_revoked_keys(folder.path(), std::vector{id_of(SigningKey::Other), id_of(SigningKey::Test)}));
    ASSERT_TRUE(keep_revoked_keys(folder.path(), std::vector<KeyId>{}));
    // Ids stand in order of arrival: Test was recorded first, so Other goes behind it although the
    // second list named it first, and the repeated Test adds no entry.
    EXPECT_EQ(revoked_keys(folder.path()), (std::vector{id_of(SigningKey::Test), id_of(SigningKey::Other)}));
}

TEST(RevokedKeys, LinesThatAreNoIdAreSkipped) {
    const TempDir folder;
    folder.write(std::string(kRevokedKeysRecordName),
                 "garbage\n2eec8eeb9c28d6dc\n\n9AED54445A4FFD74\n9AED54445A4FFD74");
    // "garbage" and the blank line drop out, lower case reads as Other, and the repeated last
    // line, which lacks its line end, adds nothing: five lines, two ids.
    EXPECT_EQ(revoked_keys(folder.path()), (std::vector{id_of(SigningKey::Other), id_of(SigningKey::Test)}));
}

TEST(RevokedKeys, TheBuiltInSetLosesWhatTheFolderRevoked) {
    const TempDir folder;
    const std::string set = public_key_line(SigningKey::Test) + "," + public_key_line(SigningKey::Backup);
    ASSERT_TRUE(keep_revoked_keys(folder.path(), std::vector{id_of(SigningKey::Test)}));
    const auto trusted = dunekit::update::trusted_keys(set, folder.path());
    // The revoked key still counts among the keys; only its id in the revoked list marks it.
    EXPECT_EQ(trusted.keys.size(), 2u);
    EXPECT_EQ(trusted.revoked, std::vector{id_of(SigningKey::Test)});
    EXPECT_TRUE(dunekit::update::trusted_keys("not a key", folder.path()).keys.empty());
}
