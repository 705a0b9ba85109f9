/*
 * Exercises PatchDecoder, which rebuilds a file from a base and a zstd patch fed to it in pieces.
 * Helpers generate repeatable bytes, have the zstd command-line tool make real patches, and drive
 * the decoder through create, feed and finish while collecting the output and the first error. The
 * tests cover piece sizes, wrong or damaged input, restarting, and the limits on window and
 * content size that are judged from the frame header. The zstd tool must be on the search path.
 */
#include "update/patch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "signing.hpp"
#include "temp_dir.hpp"

using dunekit::testing::read_whole;
using dunekit::testing::TempDir;
using dunekit::update::PatchDecoder;

namespace {

std::string bytes_of(std::size_t size, std::uint64_t seed) {
    std::string body(size, '\0');
    for (char& byte : body) {
        // Unsigned overflow wraps and is part of the generator. The top byte is used because the
        // low bits of such a sequence repeat after short periods. The same seed gives the same
        // bytes, and the result hardly compresses, so a small patch must owe its size to the base.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<char>(seed >> 56);
    }
    return body;
}

// The patch from `base` to `target`, made as publishing makes it.
std::string patch_of(const std::string& base, const std::string& target,
                     std::vector<std::string> extra = {}) {
    TempDir scratch;
    const auto base_file = scratch.write("base", base);
    const auto target_file = scratch.write("target", target);
    const auto patch_file = scratch.path() / "patch.zst";
    std::vector<std::string> arguments{"zstd",
                                       "-q",
                                       "-f",
                                       "-19",
                                       "--patch-from=" + base_file.string(),
                                       target_file.string(),
                                       "-o",
                                       patch_file.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of "arguments", so the list must be complete before
    // this loop and stay unchanged until the process has started.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The order matters: the child is waited for only if it started, its status is read only after
    // a successful wait, and the exit code only counts after a normal exit. An exception is used
    // because GoogleTest's ASSERT macros cannot leave a function that returns a value.
    if (posix_spawnp(&pid, "zstd", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zstd could not make the patch");
    return read_whole(patch_file);
}

struct Decoded {
    // Keeps what was delivered before an error, which lets a test check that a refusal came before
    // any output.
    std::string output;
    std::expected<void, std::string> result;
};

// Feeds the patch in pieces of `piece` bytes, as a download would.
Decoded decode(const std::string& base, const std::string& patch, std::size_t piece,
               std::uint64_t max_output = 64 << 20) {
    Decoded decoded{"", {}};
    auto decoder = PatchDecoder::create(base, max_output);
    if (!decoder) return {"", std::unexpected(decoder.error())};
    const PatchDecoder::Output collect =
        [&](std::span<const char> bytes) -> std::expected<void, std::string> {
        decoded.output.append(bytes.data(), bytes.size());
        return {};
    };
    // The piece size must be at least 1, or the loop would not advance. The last piece is
    // shortened: 10,000 bytes in pieces of 4096 arrive as 4096, 4096 and 1808.
    for (std::size_t at = 0; at < patch.size(); at += piece) {
        const auto fed =
            decoder->feed(std::span(patch).subspan(at, std::min(piece, patch.size() - at)), collect);
        if (!fed) return {decoded.output, std::unexpected(fed.error())};
    }
    // Needed even when every piece was accepted: while feeding, the decoder cannot know that no
    // more bytes will come, so a patch cut short shows only here.
    decoded.result = decoder->finish();
    return decoded;
}

}  // namespace

TEST(PatchDecoder, TurnsTheBaseIntoTheTargetWhateverThePieces) {
    const std::string base = bytes_of(1 << 20, 1);
    std::string target = base;
    target.replace(300'000, 5000, bytes_of(5000, 2));
    target += bytes_of(20'000, 3);
    const std::string patch = patch_of(base, target);
    // The limit is 1,068,576 / 20 = 53,428 bytes. The 25,000 new bytes fit below it, but a patch
    // made without the base would need about a million, so this proves that the base is really
    // used.
    ASSERT_LT(patch.size(), target.size() / 20);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{32'768}, patch.size()}) {
        SCOPED_TRACE(piece);
        const auto decoded = decode(base, patch, piece);
        ASSERT_TRUE(decoded.result) << decoded.result.error();
        EXPECT_EQ(decoded.output, target);
    }
}

TEST(PatchDecoder, RefusesWhatIsNotTheWholePatchOfThisBase) {
    const std::string base = bytes_of(400'000, 4);
    std::string target = base;
    target.replace(100'000, 3000, bytes_of(3000, 5));
    const std::string patch = patch_of(base, target);
    std::string other_base = base;
    // Changes bytes 95,000 to 96,999, outside the range from 100,000 that the target replaces. The
    // patch takes these bytes from the base; a change inside the replaced range might make no
    // difference to the result.
    other_base.replace(100'000 - 5000, 2000, bytes_of(2000, 6));
    std::string flipped = patch;
    flipped[flipped.size() / 2] ^= 0x40;

    struct Case {
        const char* name;
        std::string base;
        std::string patch;
        std::uint64_t max_output;
    };
    const Case cases[] = {
        {"another base", other_base, patch, 64 << 20},
        {"a flipped byte", base, flipped, 64 << 20},
        {"cut short", base, patch.substr(0, patch.size() - 10), 64 << 20},
        {"bytes behind the frame", base, patch + "xyz", 64 << 20},
        {"not zstd at all", base, std::string(2000, 'p'), 64 << 20},
        {"a result over the limit", base, patch, 100'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.base, c.patch, 4096, c.max_output);
        // Output may already have been delivered before the refusal, so it counts only once finish
        // has succeeded.
        EXPECT_FALSE(decoded.result) << "decoded " << decoded.output.size() << " bytes";
    }
}

TEST(PatchDecoder, StartsOverFromTheFirstByteOfThePatch) {
    const std::string base = bytes_of(200'000, 7);
    std::string target = base;
    target.replace(50'000, 1000, bytes_of(1000, 8));
    const std::string patch = patch_of(base, target);
    auto decoder = PatchDecoder::create(base, 64 << 20);
    ASSERT_TRUE(decoder);
    std::string output;
    const PatchDecoder::Output collect =
        [&](std::span<const char> bytes) -> std::expected<void, std::string> {
        output.append(bytes.data(), bytes.size());
        return {};
    };
    ASSERT_TRUE(decoder->feed(std::span(patch).first(patch.size() / 2), collect));
    ASSERT_TRUE(decoder->restart());
    // Restarting cannot take back bytes already handed out; the caller has to drop them itself.
    // The decoder's own count does start again, as the last check shows.
    output.clear();
    ASSERT_TRUE(decoder->feed(patch, collect));
    ASSERT_TRUE(decoder->finish());
    EXPECT_EQ(output, target);
    EXPECT_EQ(decoder->output_bytes(), target.size());
}

namespace {

// A frame header that asks for a window of 2^window_log bytes and announces a result of `content_size`.
std::string frame_header(int window_log, std::uint32_t content_size) {
    std::string header("\x28\xb5\x2f\xfd", 4);
    header += static_cast<char>(0x80);  // a four-byte content size, not a single segment
    // The exponent is stored less 10 in the upper five bits, with the lower three left at zero for
    // an exact power of two: 21 gives 11 << 3 = 88. The logarithm must not be below 10.
    header += static_cast<char>((window_log - 10) << 3);
    // Lowest byte first: 1 << 20 becomes 00 00 10 00.
    for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((content_size >> shift) & 0xff);
    return header;
}

}  // namespace

// The window is what the decoder allocates: one larger than the base and the result can need is refused
// from the frame's header, before anything is decoded.
TEST(PatchDecoder, RefusesAWindowLargerThanThePatchCanNeed) {
    const std::string base = bytes_of(1 << 20, 9);
    // Base and result of 1 MiB: the patch mode's window is at most 2 MiB.
    struct Case {
        const char* name;
        int window_log;
        // Every row fails, since no data follows the header; this tells only whether the window is
        // the reason given.
        bool refused_for_its_window;
    };
    const Case cases[] = {
        {"the largest window the patch mode makes", 21, false},
        {"twice that", 22, true},
        {"a window of 512 MiB", 29, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(base, frame_header(c.window_log, 1 << 20), 4096);
        ASSERT_FALSE(decoded.result) << "a header alone is no patch";
        EXPECT_EQ(decoded.result.error().find("Fenster") != std::string::npos, c.refused_for_its_window)
            << decoded.result.error();
    }
}

// The window and the result are bounded by the content size the frame states, and that by the limit
// (the release's size): a frame that states none, or more, is refused from its header, before anything is
// decoded.
TEST(PatchDecoder, RefusesAFrameThatStatesNoContentSizeOrMoreThanTheLimit) {
    const std::string base = bytes_of(300'000, 10);
    std::string target = base;
    target.replace(20'000, 2000, bytes_of(2000, 11));
    struct Case {
        const char* name;
        std::string patch;
        std::uint64_t max_output;
        const char* reason;
    };
    // The second row's limit is one byte below the result, 299,999 against 300,000. The third
    // header asks for a huge window as well, yet the expected message is the one about the limit,
    // so the content size has to be judged first.
    const Case cases[] = {
        {"no content size", patch_of(base, target, {"--no-content-size"}), 64 << 20, "ohne Inhaltsgröße"},
        {"a content size above the limit", patch_of(base, target), target.size() - 1, "höchstens"},
        {"a header asking for 256 MiB", frame_header(29, 256u << 20), 1 << 20, "höchstens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(base, c.patch, 4096, c.max_output);
        ASSERT_FALSE(decoded.result);
        EXPECT_NE(decoded.result.error().find(c.reason), std::string::npos) << decoded.result.error();
        EXPECT_EQ(decoded.output.size(), 0u) << "refused before anything was decoded";
    }
}

// The release's own compressed form is a frame without a reference: an empty base.
TEST(PatchDecoder, DecodesAFrameOfItsOwnWithAnEmptyBase) {
    const std::string target = bytes_of(500'000, 12) + std::string(500'000, 'z');
    TempDir scratch;
    const auto file = scratch.write("target", target);
    // zstd gets the file by name and so knows its size and can state it in the frame; without a
    // stated size the decoder would refuse it.
    const std::string command = "zstd -q -19 -c " + file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string frame;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) frame.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);

    // The limit equals the result's size exactly, which must still be accepted.
    const auto decoded = decode("", frame, 1000, target.size());
    ASSERT_TRUE(decoded.result) << decoded.result.error();
    // Compared inside EXPECT_TRUE, so a failure does not print a million bytes.
    EXPECT_TRUE(decoded.output == target);
}

TEST(PatchDecoder, Sha256IsLowercaseHex) {
    EXPECT_EQ(dunekit::update::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
