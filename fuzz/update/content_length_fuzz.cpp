// The announced length of a "Content-Length" value against a reading built on std::from_chars: one
// optional '+', then decimal digits only, fitting in 64 bits; anything else announces 0. Every 64-bit
// number written in decimal, with and without its '+', reads back as itself.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "require.hpp"
#include "update/progress.hpp"

namespace {

using dunekit::fuzz::require;
using dunekit::update::announced_length;

std::uint64_t reference_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc{} || end != value.data() + value.size()) return 0;
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    require(announced_length(value) == reference_length(value), "agrees with the reference reading");
    require(announced_length(std::nullopt) == 0, "a missing header announces nothing");

    if (size >= sizeof(std::uint64_t)) {
        std::uint64_t number = 0;
        std::memcpy(&number, data, sizeof number);
        const std::string decimal = std::to_string(number);
        require(announced_length(decimal) == number, "a decimal number reads back");
        require(announced_length("+" + decimal) == number, "a decimal number with '+' reads back");
        require(announced_length("-" + decimal) == 0, "a '-' announces nothing");
    }
    return 0;
}
