/*
 * Replaces number tokens too large for a double with 0 in a JSON text and leaves every other byte
 * as it was. One pass steps over strings, measures each run that starts like a number, and swaps
 * it only when it stands alone, is spelled as JSON demands and makes strtod overflow. The result
 * is empty when nothing was replaced, which tells the caller that the text it passed in still
 * stands.
 */
#include "update/json_numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace dunekit::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the number token at the start of `text` (minus, digits, fraction, exponent).
std::size_t number_length(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&] {
        while (at < text.size() && is_digit(text[at])) ++at;
    };
    if (at < text.size() && text[at] == '-') ++at;
    digits();
    // The point is taken even with no digits behind it, so that "1.e400" is measured whole, as six
    // characters, and is_json_number can then refuse it as one token.
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits();
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        digits();
    }
    return at;
}

// Tests the neighbours of a measured token. In "1e400.5" the token ends after "1e400", but the
// point behind it shows that it is only part of something malformed, so it stays.
bool continues_a_number(char c) {
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// True for a whole number token as JSON spells it: no leading zero, digits after the point and the "e".
// Only such a token may become 0, or a malformed text ("1.e400", "-11e400.5") could turn well-formed.
bool is_json_number(std::string_view token) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < token.size() && is_digit(token[at])) ++at;
        return at - from;
    };
    if (at < token.size() && token[at] == '-') ++at;
    const std::size_t first = at;
    const std::size_t whole = digits();
    // A zero may only stand alone before the point: "0" and "-0.5" pass, "01" and "-01" do not.
    if (whole == 0 || (whole > 1 && token[first] == '0')) return false;
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (digits() == 0) return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == token.size();
}

bool overflows_a_double(std::string_view token) {
    const std::string copy(token);
    // strtod sets errno on a range error but never clears it. Underflow may report ERANGE too, as
    // for "1e-400", hence the added test for infinity.
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    return errno == ERANGE && std::isinf(value);
}

}  // namespace

std::optional<std::string> with_overflowing_numbers_as_zero(std::string_view json) {
    std::optional<std::string> out;
    // Everything before this index is already in `out` or was replaced. For "[1e400,2]" the token
    // starts at 1 with length 5: "[" and "0" are appended, `copied` becomes 6, and the final
    // append adds ",2]".
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < json.size();) {
        const char c = json[at];
        if (in_string) {
            // The escaped character is skipped with its backslash, or \" would end the string too
            // early. A backslash as the last byte moves `at` past the end, which just ends the
            // loop.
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
        const bool stands_alone = (at == 0 || !continues_a_number(json[at - 1])) &&
                                  (at + length == json.size() || !continues_a_number(json[at + length]));
        if (length > 0 && stands_alone && is_json_number(token) && overflows_a_double(token)) {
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

}  // namespace dunekit::update
