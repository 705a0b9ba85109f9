// The key set reader accepts only a list of key lines that each read on their own, none twice, and every
// key id it reports reads back from its text form; any text that reads as a key id writes back as itself
// in upper case.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.hpp"
#include "update/signature/key_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::fuzz::require;
    namespace minisign = dunekit::update::minisign;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto id = minisign::parse_key_id(text)) {
        std::string upper(text);
        std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
        require(minisign::key_id_text(*id) == upper, "a key id writes back as it was read");
    }

    const auto keys = minisign::parse_key_set(text);
    if (!keys) return 0;
    require(!keys->empty(), "an accepted set has a key");
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const auto& key = (*keys)[i];
        require(minisign::parse_key_id(minisign::key_id_text(key.key_id)) == key.key_id,
                "every key id reads back from its text");
        for (std::size_t j = 0; j < i; ++j) require((*keys)[j].key_id != key.key_id, "no key id twice");
    }
    return 0;
}
