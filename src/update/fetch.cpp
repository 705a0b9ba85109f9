#include "update/fetch.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "text/text.hpp"
#include "update/answer.hpp"
#include "update/candidates.hpp"
#include "update/config.hpp"
#include "update/update_log.hpp"

namespace dunekit::update {

namespace {

constexpr std::size_t kHeadChars = 80;

constexpr http::Limits kManifestLimits{
    .connect_timeout = std::chrono::seconds(8),
    .stall_timeout = std::chrono::seconds(12),
    .max_body_bytes = kLocalFileLimit,
    .receive_buffer_bytes = std::nullopt,
    // The check holds up the start: no request may outlast its connection and stall limits together.
    .overall_timeout = std::chrono::seconds(8 + 12),
    .minimum_rate = std::nullopt,
    // Nothing signs the manifest: an address that says https is never left for plain http.
    .https_stays_https = true,
};

}  // namespace

std::optional<UpdateManifest> fetch_manifest(const std::string& url) {
    for (const std::string& candidate : scheme_fallback_candidates(url)) {
        write_update_log(fmt::format("GET {}", candidate));
        const auto response = http::get_all(candidate, kManifestLimits);
        if (!response) {
            const auto& failure = response.error();
            if (failure.stage == http::Stage::Request)
                write_update_log(fmt::format("GET err: {}", failure.message));
            else
                write_update_log(fmt::format("read body err: {}", failure.message));
            continue;
        }
        const std::string text = prepare_answer(response->body);
        write_update_log(
            fmt::format("body_len={} head={}", text.size(), text::quote_for_log(text, kHeadChars)));
        if (auto manifest = read_answer(text)) return manifest;
        write_update_log("parse failed");
    }
    return std::nullopt;
}

}  // namespace dunekit::update
