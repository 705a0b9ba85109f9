/*
 * Checks, repairs, trims and quotes text that may hold ill-formed UTF-8, and masks passwords in
 * addresses. All but the masking walk the bytes with one decoder, which gives a code point, the
 * bytes to step over and whether they were well-formed; that step is at least 1, so each walk
 * ends. The log form is built in two stages: text that needs no escaping is returned as it is,
 * anything else is quoted. The masking looks for ASCII marks only, which never occur inside a
 * multi-byte character.
 */
#include "text/text.hpp"

#include <fmt/format.h>

#include "text/generated/log_escape_table.hpp"

namespace dunekit::text {

namespace {

// Also the code point of a failed decode, so only the valid flag tells a genuine U+FFFD from
// broken bytes.
constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes consumed; for an ill-formed sequence its maximal subpart (at least 1)
    bool valid;
};

// Decodes the character at `at` following the table of well-formed UTF-8 byte sequences.
Decoded decode_at(std::string_view text, std::size_t at) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests. The index is not checked here, so the start must lie inside the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t continuation = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        code_point = lead & 0x07u;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, or a lead that no well-formed sequence has (C0, C1, F5 to
        // FF), is consumed alone.
        return {kReplacement, 1, false};
    }

    // On failure the offending byte is not consumed: E2 82 41 gives length 2, and 41 is then
    // decoded as a character of its own.
    for (std::size_t k = 1; k <= continuation; ++k) {
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (at + k >= text.size() || byte(at + k) < low || byte(at + k) > high)
            return {kReplacement, k, false};
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte(at + k) & 0x3Fu);
    }
    return {code_point, continuation + 1, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decode_at(bytes, at);
        if (!d.valid) return false;
        at += d.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decode_at(bytes, at);
        if (d.valid)
            out.append(bytes.substr(at, d.length));
        else
            append_utf8(out, kReplacement);
        at += d.length;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    // These values mean that nothing to keep was found yet, so blank or empty text gives an empty
    // view. For " a b " they end as 1 and 4. Ill-formed bytes count as content. The result points
    // into the caller's buffer.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        if (!d.valid || !is_white_space(d.code_point)) {
            if (begin == text.size()) begin = at;
            end = at + d.length;
        }
        at += d.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string quote_for_log(std::string_view text, std::size_t max_chars) {
    std::string out = "\"";
    std::size_t chars = 0;
    // The limit counts decoded characters, not bytes written, and an ill-formed sequence counts as
    // one. A cut leaves no mark.
    for (std::size_t at = 0; at < text.size() && chars < max_chars; ++chars) {
        const Decoded d = decode_at(text, at);
        const char32_t c = d.code_point;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (is_escaped_in_log(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else if (d.valid)
                    out.append(text.substr(at, d.length));
                else
                    append_utf8(out, kReplacement);
        }
        at += d.length;
    }
    out += '"';
    return out;
}

std::string loggable(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        const char32_t c = d.code_point;
        // A quote or backslash alone does not cause quoting. The byte count passed as limit cuts
        // nothing, as each character takes at least one byte.
        if (!d.valid || c == '\t' || c == '\r' || c == '\n' || c == '\0' || is_escaped_in_log(c))
            return quote_for_log(text, text.size());
        at += d.length;
    }
    return std::string(text);
}

std::string mask_passwords(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos;
         scheme_end = text.find("://", scheme_end + 3)) {
        const std::size_t authority = scheme_end + 3;
        const std::size_t authority_end = std::min(text.find_first_of("/?# \t\r\n", authority), text.size());
        // Searched within the authority only: the authorities of successive addresses do not overlap, so
        // a text of many "://" costs one pass rather than a search back to its start for each.
        const std::string_view userinfo_and_host = text.substr(authority, authority_end - authority);
        // The last '@' ends the password, which may hold one itself; the first ':' starts it.
        const std::size_t at_offset = userinfo_and_host.rfind('@');
        if (at_offset == std::string_view::npos) continue;
        const std::size_t colon_offset = userinfo_and_host.find(':');
        // A missing colon is npos, the greatest value, so it lands here too, as does a port's
        // colon in "bob@host:80".
        if (colon_offset >= at_offset) continue;  // a user name alone is no secret
        const std::size_t at = authority + at_offset;
        const std::size_t colon = authority + colon_offset;
        out.append(text.substr(done, colon + 1 - done));
        out.append("***");
        // The '@' itself is copied with the next piece.
        done = at;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace dunekit::text
