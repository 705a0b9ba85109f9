#include "text/json_numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace dunekit::text {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the well-formed JSON number at the start of `text` (no leading zero, digits after the point
// and the "e"), or 0 when none starts there. A part that does not continue it well-formed is left out.
std::size_t number_length(std::string_view text) {
    std::size_t at = 0;
    const auto digits_from = [&](std::size_t from) {
        while (from < text.size() && is_digit(text[from])) ++from;
        return from;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (at >= text.size() || !is_digit(text[at])) return 0;
    at = text[at] == '0' ? at + 1 : digits_from(at);
    if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) at = digits_from(at + 1);
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        if (exponent < text.size() && is_digit(text[exponent])) at = digits_from(exponent);
    }
    return at;
}

bool continues_a_number(char c) {
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool overflows_a_double(std::string_view token) {
    const std::string copy(token);
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    return errno == ERANGE && std::isinf(value);
}

}  // namespace

std::optional<std::string> with_overflowing_numbers_as_zero(std::string_view json) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < json.size();) {
        const char c = json[at];
        if (in_string) {
            if (c == '\\') {
                at += 2;
                continue;
            }
            if (c == '"') in_string = false;
            ++at;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++at;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++at;
            continue;
        }
        const std::size_t length = number_length(json.substr(at));
        const std::string_view token = json.substr(at, length);
        // Only a number that stands alone may become 0, or a malformed text ("1.e400", "-11e400.5") could
        // turn well-formed.
        const bool stands_alone = (at == 0 || !continues_a_number(json[at - 1])) &&
                                  (at + length == json.size() || !continues_a_number(json[at + length]));
        if (length > 0 && stands_alone && overflows_a_double(token)) {
            if (!out) out.emplace();
            out->append(json.substr(copied, at - copied));
            out->append("0");
            copied = at + length;
        }
        at += std::max<std::size_t>(length, 1);
    }
    if (out) out->append(json.substr(copied));
    return out;
}

}  // namespace dunekit::text
