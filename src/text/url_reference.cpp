#include "text/url_reference.hpp"

#include <vector>

namespace dunekit::text {

namespace {

struct Parts {
    std::string_view scheme;     // without ":"
    std::string_view authority;  // without "//"; empty when absent
    bool has_authority = false;
    std::string_view path;
    std::string_view query;  // with "?", empty when absent
};

bool is_scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts split(std::string_view text) {
    Parts parts;
    if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon && scheme; ++i) scheme = is_scheme_char(text[i], i == 0);
        if (scheme) {
            parts.scheme = text.substr(0, colon);
            text.remove_prefix(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?");
        parts.authority = text.substr(0, end);
        parts.has_authority = true;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    const auto question = text.find('?');
    parts.path = text.substr(0, question);
    if (question != std::string_view::npos) parts.query = text.substr(question);
    return parts;
}

// Removes "." and ".." segments from a path (section 5.2.4).
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    const bool absolute = path.starts_with('/');
    if (absolute) path.remove_prefix(1);
    bool ends_with_slash = false;
    while (true) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            ends_with_slash = true;
        } else if (segment == ".") {
            ends_with_slash = true;
        } else {
            segments.push_back(segment);
            ends_with_slash = false;
        }
        if (last) break;
        path.remove_prefix(slash + 1);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) result += '/';
        result += segments[i];
    }
    if (ends_with_slash && !result.ends_with('/')) result += '/';
    return result;
}

std::string join(std::string_view scheme, std::string_view authority, std::string_view path,
                 std::string_view query) {
    std::string url;
    url.append(scheme).append("://").append(authority);
    url.append(path.empty() ? std::string_view("/") : path);
    url.append(query);
    return url;
}

}  // namespace

std::expected<std::string, std::string> resolve_reference(std::string_view base_text,
                                                          std::string_view reference) {
    const Parts base = split(base_text);
    if (base.scheme.empty() || !base.has_authority)
        return std::unexpected("invalid address \"" + std::string(base_text) + "\": not absolute");
    const Parts ref = split(reference);

    if (!ref.scheme.empty()) {
        if (!ref.has_authority)
            return std::unexpected("invalid address \"" + std::string(reference) + "\": no host");
        return join(ref.scheme, ref.authority, remove_dot_segments(ref.path), ref.query);
    }
    if (ref.has_authority) return join(base.scheme, ref.authority, remove_dot_segments(ref.path), ref.query);
    if (ref.path.empty())
        return join(base.scheme, base.authority, base.path, ref.query.empty() ? base.query : ref.query);
    if (ref.path.starts_with('/'))
        return join(base.scheme, base.authority, remove_dot_segments(ref.path), ref.query);

    // A relative path replaces the last segment of the base's path.
    std::string merged;
    if (base.path.empty()) {
        merged = "/" + std::string(ref.path);
    } else {
        merged = std::string(base.path.substr(0, base.path.rfind('/') + 1));
        merged += ref.path;
    }
    return join(base.scheme, base.authority, remove_dot_segments(merged), ref.query);
}

}  // namespace dunekit::text
