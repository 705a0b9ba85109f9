// The UTF-8 helpers against the reference reading (unicode_reference.hpp): validation agrees,
// lossy decoding yields UTF-8 and keeps well-formed text, trimming removes exactly the white space at
// both ends, and the log forms never hold a character that could end a log line or forge another.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "require.hpp"
#include "text/text.hpp"
#include "unicode_reference.hpp"

namespace {

using dunekit::fuzz::code_points;
using dunekit::fuzz::is_unicode_white_space;
using dunekit::fuzz::require;

// Characters a log line may not hold raw: C0 and C1 controls, DEL, and the line and paragraph separators.
bool breaks_log_line(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool all_white_space(std::string_view text) {
    const auto characters = code_points(text);
    if (!characters) return false;
    for (const char32_t c : *characters)
        if (!is_unicode_white_space(c)) return false;
    return true;
}

void check_log_form(std::string_view text, std::string_view form) {
    const auto characters = code_points(form);
    require(characters.has_value(), "a log form is well-formed UTF-8");
    for (const char32_t c : *characters)
        require(!breaks_log_line(c), "a log form holds no line break or control");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunekit::text;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto characters = code_points(text);

    require(is_valid_utf8(text) == characters.has_value(), "validation agrees with the reference");

    const std::string decoded = decode_utf8_lossy(text);
    require(code_points(decoded).has_value(), "lossy decoding yields UTF-8");
    if (characters) require(decoded == text, "lossy decoding keeps well-formed text");

    const std::string_view trimmed = trim_white_space(text);
    require(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.end() <= text.end()),
            "trimming returns a part of the text");
    if (characters && !trimmed.empty()) {
        const auto kept = code_points(trimmed);
        require(kept.has_value(), "trimming cuts between characters");
        require(!is_unicode_white_space(kept->front()) && !is_unicode_white_space(kept->back()),
                "no white space is left at either end");
        const auto before = static_cast<std::size_t>(trimmed.data() - text.data());
        require(all_white_space(text.substr(0, before)), "only white space is removed before");
        require(all_white_space(text.substr(before + trimmed.size())), "only white space is removed after");
    }
    if (characters && trimmed.empty()) require(all_white_space(text), "only a blank text trims to nothing");

    const std::string quoted = quote_for_log(text, 80);
    require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "the quoted form is quoted");
    check_log_form(text, quoted);

    const std::string line = loggable(text);
    check_log_form(text, line);
    if (line != text) require(line == quote_for_log(text, text.size()), "changed only into the quoted form");
    return 0;
}
