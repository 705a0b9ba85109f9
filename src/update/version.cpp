/*
 * Turns version texts into lists of numbers and orders two such lists. parse_version cuts out the
 * runs of digits and read_decimal gives each its value; is_newer_version then pads the shorter
 * list with zeros. "1.2" and "v1.2.0" thus rank equal, and neither is newer.
 */
#include "update/version.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace dunekit::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::uint64_t> read_decimal(std::string_view digits) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap without a sign: value
        // * 10 + digit fits exactly when value is at most (kMax - digit) / 10, rounded down.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
    // Trimming white space and leading 'v's first would change nothing: both only separate runs.
    std::vector<std::uint64_t> parts;
    for (std::size_t at = 0; at < text.size();) {
        if (!is_digit(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (const auto value = read_decimal(text.substr(start, at - start))) parts.push_back(*value);
    }
    return parts;
}

bool is_newer_version(std::span<const std::uint64_t> remote, std::span<const std::uint64_t> local) {
    const std::size_t length = std::max(remote.size(), local.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t r = i < remote.size() ? remote[i] : 0;
        const std::uint64_t l = i < local.size() ? local[i] : 0;
        if (r != l) return r > l;
    }
    return false;
}

}  // namespace dunekit::update
