#pragma once
// Reference readings of UTF-8 and of the White_Space property, written apart from the updater's text
// helpers (by bit masks rather than by its table of well-formed sequences), so that a target compares
// two independent readings.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dunekit::fuzz {

// The code points of well-formed UTF-8, or nothing when any sequence is ill-formed (overlong, a
// surrogate, beyond U+10FFFF, cut short, or a stray continuation byte).
inline std::optional<std::vector<char32_t>> code_points(std::string_view bytes) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        char32_t code_point = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            code_point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code_point = lead & 0x1Fu;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code_point = lead & 0x0Fu;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code_point = lead & 0x07u;
            smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - at < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return std::nullopt;
        out.push_back(code_point);
        at += length;
    }
    return out;
}

// The White_Space property as the Unicode Character Database lists it (PropList.txt).
inline bool is_unicode_white_space(char32_t c) {
    constexpr char32_t kRanges[][2] = {
        {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
        {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
    };
    for (const auto& range : kRanges)
        if (c >= range[0] && c <= range[1]) return true;
    return false;
}

}  // namespace dunekit::fuzz
