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
        if (length > 0 && overflows_a_double(json.substr(at, length))) {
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
