#include "update/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "build_config.hpp"
#include "http/client.hpp"
#include "text/text.hpp"
#include "update/answer.hpp"
#include "update/candidates.hpp"
#include "update/config.hpp"
#include "update/manifest_freshness.hpp"
#include "update/manifest_signature.hpp"
#include "update/revoked_keys.hpp"
#include "update/trial.hpp"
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
    // The signature decides, not the scheme that brought the bytes.
    .https_stays_https = false,
};

// A minisign signature file is a few hundred bytes.
constexpr http::Limits kSignatureLimits{
    .connect_timeout = kManifestLimits.connect_timeout,
    .stall_timeout = kManifestLimits.stall_timeout,
    .max_body_bytes = 16 * 1024,
    .receive_buffer_bytes = std::nullopt,
    .overall_timeout = kManifestLimits.overall_timeout,
    .minimum_rate = std::nullopt,
    .https_stays_https = false,
};

// One GET, its failure logged as the fetch logs it.
std::optional<std::string> get_logged(const std::string& url, const http::Limits& limits) {
    write_update_log(fmt::format("GET {}", url));
    auto response = http::get_all(url, limits);
    if (response) return std::move(response->body);
    const auto& failure = response.error();
    if (failure.stage == http::Stage::Request || failure.stage == http::Stage::Head)
        write_update_log(fmt::format("GET err: {}", failure.message));
    else
        write_update_log(fmt::format("read body err: {}", failure.message));
    return std::nullopt;
}

minisign::TrustedKeys trusted_keys_of(const ManifestTrust& trust) {
    if (trust.record_folder) return trusted_keys(trust.public_key, *trust.record_folder);
    auto keys = minisign::parse_key_set(trust.public_key);
    return minisign::TrustedKeys{.keys = keys ? std::move(*keys) : std::vector<minisign::PublicKey>{},
                                 .revoked = {}};
}

// The signature of a manifest that verifies with a key this install trusts and that is not older than the
// newest one accepted here; logs why not.
std::optional<VerifiedManifest> authenticate(const std::string& body, const std::string& signature,
                                             const ManifestTrust& trust) {
    const auto verified =
        verify_manifest(body, signature, trusted_keys_of(trust), kManifestProduct, trust.channel);
    if (!verified) {
        write_update_log(fmt::format("manifest signature refused: {}", verified.error()));
        return std::nullopt;
    }
    const auto newest = trust.record_folder ? newest_accepted_time(*trust.record_folder) : std::nullopt;
    if (auto fresh = judge_publishing_time(verified->published, newest, trust.now); !fresh) {
        write_update_log(fmt::format("manifest refused: {}", fresh.error()));
        return std::nullopt;
    }
    return *verified;
}

// A manifest that revokes the key it is signed with speaks for a key that no longer counts.
bool revokes_its_own_key(const UpdateManifest& manifest, const VerifiedManifest& verified) {
    return std::ranges::find(manifest.revoked_keys, verified.key_id) != manifest.revoked_keys.end();
}

}  // namespace

ManifestTrust default_manifest_trust() {
    return ManifestTrust{
        .public_key = UPDATE_PUBLIC_KEYS,
        .channel = UPDATE_CHANNEL,
        .record_folder = executable_folder(),
        .now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
    };
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust) {
    for (const std::string& candidate : signed_file_candidates(url)) {
        const auto body = get_logged(candidate, kManifestLimits);
        if (!body) continue;
        const std::string text = prepare_answer(*body);
        write_update_log(
            fmt::format("body_len={} head={}", text.size(), text::quote_for_log(text, kHeadChars)));
        // The signature covers the bytes as served, whichever form of answer they hold.
        const auto signature = get_logged(candidate + ".minisig", kSignatureLimits);
        if (!signature) continue;
        const auto verified = authenticate(*body, *signature, trust);
        if (!verified) continue;
        auto manifest = read_answer(text);
        if (!manifest) {
            write_update_log("parse failed");
            continue;
        }
        if (revokes_its_own_key(*manifest, *verified)) {
            write_update_log(fmt::format("manifest refused: it revokes the key {} it is signed with",
                                         minisign::key_id_text(verified->key_id)));
            continue;
        }
        write_update_log(fmt::format("manifest signed published={}", verified->published));
        if (trust.record_folder) {
            if (auto kept = keep_accepted_time(*trust.record_folder, verified->published); !kept)
                write_update_log(fmt::format("manifest time not kept: {}", kept.error()));
            if (auto kept = keep_revoked_keys(*trust.record_folder, manifest->revoked_keys); !kept)
                write_update_log(fmt::format("revoked keys not kept: {}", kept.error()));
        }
        return manifest;
    }
    return std::nullopt;
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url) {
    return fetch_manifest(url, default_manifest_trust());
}

}  // namespace dunekit::update
