/*
 * Checks that hashing a stream through BackgroundHash gives the same result as hashing it in one
 * go with StreamHash. The same generated bytes take both ways: cut into pieces for the first, as a
 * single update for the second, and the two digests are compared. Sizes are chosen around the
 * buffer size and the number of buffers, where bytes could be lost, doubled or swapped. One object
 * is also used for a second stream, after finish and after restart.
 */
#include "update/signature/background_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dunekit::update::minisign::BackgroundHash;
using dunekit::update::minisign::StreamHash;

namespace {

constexpr std::size_t kBuffer = BackgroundHash::kBufferBytes;

std::string stream_of(std::size_t size) {
    std::string bytes(size, '\0');
    // Without the i / 977 term the pattern would repeat every 256 bytes, and buffers hashed in the
    // wrong order could go unnoticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

std::array<std::uint8_t, 64> hashed_at_once(std::string_view bytes) {
    StreamHash hash;
    hash.update(bytes);
    return hash.finish();
}

// Feeds `bytes` in pieces of the given sizes, the last size repeated until the bytes run out.
void feed(BackgroundHash& hash, std::string_view bytes, const std::vector<std::size_t>& pieces) {
    // The index stops at the last entry: {1, 3, 5} cuts 12 bytes into 1, 3, 5 and 3. `pieces` must
    // not be empty and its last size must not be zero. Empty input makes no update call at all.
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t size = std::min(pieces[std::min(i, pieces.size() - 1)], bytes.size() - at);
        hash.update(bytes.substr(at, size));
        at += size;
    }
}

}  // namespace

TEST(BackgroundHash, EqualsTheHashOfTheWholeStreamHoweverItIsCut) {
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // The row of download chunks fills three times as many bytes as all buffers hold together, so
    // each buffer has to be used again; the 17 extra bytes leave a partly filled one for finish.
    const std::vector<Case> cases = {
        {"nothing", 0, {1}},
        {"one byte", 1, {1}},
        {"exactly one buffer", kBuffer, {kBuffer}},
        {"one buffer and a byte", kBuffer + 1, {kBuffer}},
        {"download chunks past every buffer", 3 * BackgroundHash::kBuffers * kBuffer + 17, {32'768}},
        {"pieces larger than a buffer", 5 * kBuffer + 3, {kBuffer * 2 + 5}},
        {"odd pieces", 700'001, {1, 3, kBuffer - 1, 2, 9'999}},
    };
    for (const Case& c : cases) {
        const std::string bytes = stream_of(c.size);
        BackgroundHash hash;
        feed(hash, bytes, c.pieces);
        EXPECT_EQ(hash.finish(), hashed_at_once(bytes)) << c.name;
    }
}

TEST(BackgroundHash, StartsANewStreamAfterFinish) {
    const std::string first = stream_of(3 * kBuffer + 5);
    // Half a buffer, so that anything left over from the longer first stream would change the
    // digest.
    const std::string second = stream_of(kBuffer / 2);
    BackgroundHash hash;
    feed(hash, first, {40'000});
    EXPECT_EQ(hash.finish(), hashed_at_once(first));
    feed(hash, second, {1'000});
    EXPECT_EQ(hash.finish(), hashed_at_once(second));
}

TEST(BackgroundHash, RestartDropsEverythingGivenBefore) {
    // A download that starts over: whatever was queued or half-filled must not reach the hash.
    const std::string dropped = stream_of(BackgroundHash::kBuffers * kBuffer * 2 + 123);
    const std::string kept = stream_of(2 * kBuffer + 7);
    // Restarts before any input, after a little, and after twice what all buffers hold, when some
    // of it may already be hashed.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{5'000}, dropped.size()}) {
        BackgroundHash hash;
        feed(hash, std::string_view(dropped).substr(0, cut), {32'768});
        hash.restart();
        feed(hash, kept, {32'768});
        EXPECT_EQ(hash.finish(), hashed_at_once(kept)) << "restart after " << cut << " bytes";
    }
}
