// The patch decoder against a fixed base: whatever the bytes, split anywhere, it ends in a result or an
// error, and never hands out more than its limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "update/patch.hpp"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

// The seed patches in corpus/patch/ are made against these bytes.
std::string base_bytes() {
    std::string base(64 * 1024, '\0');
    std::uint64_t state = 1;
    for (char& byte : base) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<char>(state >> 56);
    }
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string base = base_bytes();
    auto decoder = dunekit::update::PatchDecoder::create(base, kLimit);
    if (!decoder) std::abort();
    std::uint64_t handed_out = 0;
    const dunekit::update::PatchDecoder::Output count =
        [&](std::span<const char> bytes) -> std::expected<void, std::string> {
        handed_out += bytes.size();
        return {};
    };
    const std::span input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    const bool fed = decoder->feed(input.first(split), count) && decoder->feed(input.subspan(split), count);
    if (handed_out > kLimit || handed_out != decoder->output_bytes()) std::abort();
    if (fed && decoder->finish() && handed_out == 0 && size == 0) std::abort();  // nothing is no patch
    return 0;
}
