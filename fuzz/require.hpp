#pragma once
// A property that a fuzz target checks: when it fails, the target names it and aborts, so that libFuzzer
// reports the input as a finding and keeps it.

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace dunekit::fuzz {

inline void require(bool holds, std::string_view property,
                    std::source_location where = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: property violated: %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(property.size()), property.data());
    std::abort();
}

}  // namespace dunekit::fuzz
