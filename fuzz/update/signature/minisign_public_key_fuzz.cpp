// The public-key reader never accepts a key line that does not round-trip: an accepted text is one key
// line, optionally after an untrusted comment, and that line is exactly the base64 of "Ed", the parsed key
// id and the parsed key.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lines.hpp"
#include "require.hpp"
#include "update/signature/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::fuzz::require;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = dunekit::update::minisign::parse_public_key(text);
    if (!key) return 0;

    auto lines = dunekit::fuzz::file_lines(text);
    if (lines.size() == 2 && lines.front().starts_with("untrusted comment: ")) lines.erase(lines.begin());
    require(lines.size() == 1, "an accepted key is one line, after at most an untrusted comment");

    std::array<std::uint8_t, 42> raw{'E', 'd'};
    std::ranges::copy(key->key_id, raw.begin() + 2);
    std::ranges::copy(key->key, raw.begin() + 10);
    require(dunekit::fuzz::base64(raw) == lines.front(), "the key line round-trips");
    return 0;
}
