// The part of the HTTP client that both backends share; each backend defines get().
#include <algorithm>

#include "http/client.hpp"

namespace dunekit::http {

namespace {

// Only the 26 ASCII capitals change, whatever the locale; other bytes pass through as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Both lengths must match too, so "location" does not find "Content-Location".
        if (std::ranges::equal(key, name, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); }))
            return value;
    }
    return std::nullopt;
}

std::expected<Response, Failure> get_all(const std::string& url, const Limits& limits) {
    std::string body;
    const Sink sink{
        .on_head = nullptr,
        .on_data = [&body](std::span<const char> chunk) -> std::expected<void, std::string> {
            // Appends by length, so zero bytes in the body survive.
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    auto head = get(url, limits, sink);
    // A transfer that breaks midway drops the part already collected in `body`; the caller gets
    // only the failure.
    if (!head) return std::unexpected(std::move(head.error()));
    return Response{.head = std::move(*head), .body = std::move(body)};
}

}  // namespace dunekit::http
