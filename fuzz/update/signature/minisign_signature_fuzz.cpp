// The signature reader never accepts a line that does not round-trip: an accepted text has four lines (an
// untrusted comment, the signature line, the trusted comment, the global signature); the signature line
// is exactly the base64 of the algorithm bytes, the key id and the signature, the trusted comment line
// is its prefix and the parsed text, and the last line the base64 of the global signature.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lines.hpp"
#include "require.hpp"
#include "update/signature/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::fuzz::require;
    using dunekit::update::minisign::Algorithm;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto signature = dunekit::update::minisign::parse_signature(text);
    if (!signature) return 0;

    const auto lines = dunekit::fuzz::file_lines(text);
    require(lines.size() == 4, "an accepted signature file has four lines");
    require(lines[0].starts_with("untrusted comment: "), "the first line is an untrusted comment");

    std::array<std::uint8_t, 74> raw{
        'E', signature->algorithm == Algorithm::Prehashed ? std::uint8_t{'D'} : std::uint8_t{'d'}};
    std::ranges::copy(signature->key_id, raw.begin() + 2);
    std::ranges::copy(signature->signature, raw.begin() + 10);
    require(dunekit::fuzz::base64(raw) == lines[1], "the signature line round-trips");
    require("trusted comment: " + signature->trusted_comment == lines[2], "the trusted comment round-trips");
    require(dunekit::fuzz::base64(signature->global_signature) == lines[3],
            "the global signature round-trips");
    return 0;
}
