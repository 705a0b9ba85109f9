// The manifest signature's comment reader accepts only the one spelling a publisher writes: an accepted
// comment is, blanks around it aside, exactly "manifest <product> <channel> <time>" rebuilt from what was
// read, its product and channel hold no blank or control character, and its time is not negative.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.hpp"
#include "update/manifest_signature.hpp"

namespace {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const auto start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

bool is_token(std::string_view field) {
    if (field.empty()) return false;
    for (const char c : field) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dunekit::fuzz::require;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stamp = dunekit::update::parse_manifest_comment(text);
    if (!stamp) return 0;

    require(is_token(stamp->product), "the product is one field without blanks or control characters");
    require(is_token(stamp->channel), "the channel is one field without blanks or control characters");
    require(stamp->published >= 0, "the publishing time is not negative");
    require("manifest " + stamp->product + " " + stamp->channel + " " + std::to_string(stamp->published) ==
                trim_blanks(text),
            "the comment is rebuilt exactly from what was read");
    return 0;
}
