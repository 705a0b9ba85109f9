#pragma once
// JSON texts whose numbers lie beyond the range of a double. They are well-formed JSON, but the parser
// refuses them as a whole; the readers only need them to be well-formed where they skip them.

#include <optional>
#include <string>
#include <string_view>

namespace dunekit::text {

// The text with every number outside the range of a double replaced by 0, or nothing when it has none (the
// text can then be read as it is). Strings are left alone; a number stays a number, so no member changes
// its type.
std::optional<std::string> with_overflowing_numbers_as_zero(std::string_view json);

}  // namespace dunekit::text
