// Version texts and their comparison. The input holds up to three version texts, one per line. Each is
// read as a reference reading does (runs of ASCII digits through std::from_chars, runs beyond 64 bits
// left out); "newer" agrees with a lexicographic comparison of the lists without their trailing zeros,
// and is a strict weak order on the three: irreflexive, asymmetric, transitive, with transitive
// equivalence. Appending a zero never changes how a version compares.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "require.hpp"
#include "update/version.hpp"

namespace {

using dunekit::fuzz::require;
using Version = std::vector<std::uint64_t>;

Version reference_parse(std::string_view text) {
    Version parts;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto at = text.begin();
    while (true) {
        at = std::find_if(at, text.end(), is_digit);
        if (at == text.end()) break;
        const auto run_end = std::find_if_not(at, text.end(), is_digit);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(&*at, &*at + (run_end - at), value);
        if (error == std::errc{}) parts.push_back(value);
        at = run_end;
    }
    return parts;
}

bool reference_newer(Version remote, Version local) {
    while (!remote.empty() && remote.back() == 0) remote.pop_back();
    while (!local.empty() && local.back() == 0) local.pop_back();
    return std::ranges::lexicographical_compare(local, remote);
}

bool newer(const Version& remote, const Version& local) {
    return dunekit::update::is_newer_version(remote, local);
}

bool equivalent(const Version& a, const Version& b) {
    return !newer(a, b) && !newer(b, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::array<Version, 3> versions;
    for (auto& version : versions) {
        const auto line_end = input.find('\n');
        const std::string_view text = input.substr(0, line_end);
        version = dunekit::update::parse_version(text);
        require(version == reference_parse(text), "reads as the reference reading does");
        input.remove_prefix(line_end == std::string_view::npos ? input.size() : line_end + 1);
    }

    for (const auto& a : versions) {
        require(!newer(a, a), "irreflexive");
        Version padded = a;
        padded.push_back(0);
        require(equivalent(a, padded), "a trailing zero changes nothing");
        for (const auto& b : versions) {
            require(newer(a, b) == reference_newer(a, b), "agrees with the reference comparison");
            require(!(newer(a, b) && newer(b, a)), "asymmetric");
            require(newer(a, b) == newer(padded, b) && newer(b, a) == newer(b, padded),
                    "a trailing zero compares the same");
            for (const auto& c : versions) {
                if (newer(a, b) && newer(b, c)) require(newer(a, c), "transitive");
                if (equivalent(a, b) && equivalent(b, c)) require(equivalent(a, c), "transitive equivalence");
            }
        }
    }
    return 0;
}
