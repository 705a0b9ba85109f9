#pragma once
// Version texts compared as lists of numbers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dunekit::update {

// The runs of ASCII digits in the text, each read as a decimal number; every other character only
// separates. A run whose value does not fit in 64 bits is left out (leading zeros do not count).
std::vector<std::uint64_t> parse_version(std::string_view text);

// Compares element by element, a missing element counting as 0; the remote version is newer when it is
// larger at the first position where the lists differ.
bool is_newer_version(std::span<const std::uint64_t> remote, std::span<const std::uint64_t> local);

}  // namespace dunekit::update
