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
#include "update/patch.hpp"
#include "update/revoked_keys.hpp"
#include "update/transfer.hpp"
#include "update/trial.hpp"
#include "update/update_log.hpp"

namespace dunekit::update {

namespace {

constexpr std::size_t kHeadChars = 80;

// Requests after a break in a head or a body, per address.
constexpr int kMaxRetries = 2;
// Requests after a busy answer (503, 429), per address, and the wait when the answer names none.
constexpr int kMaxBusyRetries = 3;
constexpr std::chrono::seconds kBusyWaitWhenUnnamed{2};

constexpr http::Limits kManifestLimits{
    .connect_timeout = std::chrono::seconds(8),
    .stall_timeout = std::chrono::seconds(12),
    // Kept by the body's own sink: a body over the limit is refused, not a break worth asking again.
    .max_body_bytes = std::nullopt,
    .receive_buffer_bytes = std::nullopt,
    // The check holds up the start: no request may outlast its connection and stall limits together.
    .overall_timeout = std::chrono::seconds(8 + 12),
    .minimum_rate = std::nullopt,
    // The signature decides, not the scheme that brought the bytes.
    .https_stays_https = false,
};

// A minisign signature file is a few hundred bytes.
constexpr std::uint64_t kMaxSignatureBytes = 16 * 1024;
constexpr http::Limits kSignatureLimits{
    .connect_timeout = kManifestLimits.connect_timeout,
    .stall_timeout = kManifestLimits.stall_timeout,
    .max_body_bytes = std::nullopt,
    .receive_buffer_bytes = std::nullopt,
    .overall_timeout = kManifestLimits.overall_timeout,
    .minimum_rate = std::nullopt,
    .https_stays_https = false,
};

using Clock = std::chrono::steady_clock;

// The one budget of the whole fetch: every request and every wait for a busy server ends within it, and
// the log says once when it ran out.
class TimeBudget {
  public:
    explicit TimeBudget(std::chrono::milliseconds total) : total_(total), deadline_(Clock::now() + total) {}

    std::chrono::milliseconds left() const {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()));
    }

    // Whether time is left for a request; the first time none is, the log says so.
    bool holds() {
        // A request given less than this could not even connect: the budget is as good as spent.
        constexpr std::chrono::milliseconds kShortestRequest{100};
        if (left() >= kShortestRequest) return true;
        if (!said_) {
            const std::chrono::duration<double> total = total_;
            write_update_log(fmt::format("update check out of time: {:g} s in all used up", total.count()));
            said_ = true;
        }
        return false;
    }

    // The limits of one request, cut to what is left.
    http::Limits fit(http::Limits limits) const {
        const auto rest = left();
        limits.connect_timeout = std::min(limits.connect_timeout, rest);
        limits.overall_timeout = std::min(limits.overall_timeout.value_or(rest), rest);
        return limits;
    }

  private:
    std::chrono::milliseconds total_;
    Clock::time_point deadline_;
    bool said_ = false;
};

// What one fetch shares between its requests.
struct FetchRun {
    TimeBudget budget;
    const std::function<void(std::chrono::milliseconds)>& sleep;
};

// One GET of a whole body of at most `max_bytes`.
std::expected<std::string, http::Failure> get_body(const std::string& url, const http::Limits& limits,
                                                   std::uint64_t max_bytes) {
    std::string body;
    const http::Sink sink{
        .on_head = [&body](const http::Head&) -> std::expected<void, std::string> {
            body.clear();
            return {};
        },
        .on_data = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
            if (body.size() + chunk.size() > max_bytes)
                return std::unexpected(fmt::format("response body larger than {} bytes", max_bytes));
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    auto head = http::get(url, limits, sink);
    if (!head) return std::unexpected(std::move(head.error()));
    return body;
}

// A GET, each failure logged as the fetch logs it; a break in the head or the body is asked again twice,
// a busy server after the wait it names, all within the fetch's budget.
std::optional<std::string> get_logged(const std::string& url, const http::Limits& limits,
                                      std::uint64_t max_bytes, FetchRun& run) {
    int breaks = 0;
    int busy_answers = 0;
    while (run.budget.holds()) {
        write_update_log(fmt::format("GET {}", url));
        auto body = get_body(url, run.budget.fit(limits), max_bytes);
        if (body) return std::move(*body);
        const auto& failure = body.error();
        if (failure.stage == http::Stage::Request || failure.stage == http::Stage::Head)
            write_update_log(fmt::format("GET err: {}", failure.message));
        else
            write_update_log(fmt::format("read body err: {}", failure.message));
        const bool broke = failure.stage == http::Stage::Head || failure.stage == http::Stage::Body;
        if (broke && breaks < kMaxRetries) {
            ++breaks;
            continue;
        }
        if (failure.stage != http::Stage::Request || !is_busy_status(failure.status) ||
            busy_answers >= kMaxBusyRetries)
            return std::nullopt;
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto named = failure.retry_after ? retry_after_wait(*failure.retry_after, now) : std::nullopt;
        const std::chrono::seconds wait = named.value_or(kBusyWaitWhenUnnamed);
        if (wait >= run.budget.left()) {
            write_update_log(fmt::format("busy (status {}): a wait of {} s does not fit the check's time",
                                         failure.status, wait.count()));
            return std::nullopt;
        }
        write_update_log(fmt::format("busy (status {}): asked again in {} s", failure.status, wait.count()));
        run.sleep(wait);
        ++busy_answers;
    }
    return std::nullopt;
}

minisign::TrustedKeys trusted_keys_of(const ManifestTrust& trust) {
    if (trust.record_folder) return trusted_keys(trust.public_key, *trust.record_folder);
    auto keys = minisign::parse_key_set(trust.public_key);
    return minisign::TrustedKeys{.keys = keys ? std::move(*keys) : std::vector<minisign::PublicKey>{},
                                 .revoked = {}};
}

// A manifest whose signature verifies with a key this install trusts and that is neither older than the
// newest one accepted here nor another one of its time: its publishing time and hash, and the key that
// signed it; logs why not.
struct Authenticated {
    AcceptedManifest accepted;
    minisign::KeyId key_id{};
};

std::optional<Authenticated> authenticate(const std::string& body, const std::string& signature,
                                          const ManifestTrust& trust) {
    const auto verified =
        verify_manifest(body, signature, trusted_keys_of(trust), kManifestProduct, trust.channel);
    if (!verified) {
        write_update_log(fmt::format("manifest signature refused: {}", verified.error()));
        return std::nullopt;
    }
    AcceptedManifest manifest{.published = verified->published, .sha256 = sha256_hex(body)};
    const auto newest = trust.record_folder ? newest_accepted_manifest(*trust.record_folder) : std::nullopt;
    if (auto fresh = judge_publishing_time(manifest.published, *manifest.sha256, newest, trust.now); !fresh) {
        write_update_log(fmt::format("manifest refused: {}", fresh.error()));
        return std::nullopt;
    }
    return Authenticated{.accepted = std::move(manifest), .key_id = verified->key_id};
}

// A manifest that revokes the key it is signed with speaks for a key that no longer counts.
bool revokes_its_own_key(const UpdateManifest& manifest, const minisign::KeyId& key_id) {
    return std::ranges::find(manifest.revoked_keys, key_id) != manifest.revoked_keys.end();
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

std::optional<UpdateManifest> fetch_manifest(const std::vector<std::string>& urls, const ManifestTrust& trust,
                                             const ManifestFetchSettings& settings) {
    FetchRun run{.budget = TimeBudget(settings.time_budget), .sleep = settings.sleep};
    http::Limits manifest_limits = kManifestLimits;
    http::Limits signature_limits = kSignatureLimits;
    manifest_limits.connect_timeout = std::min(manifest_limits.connect_timeout, settings.connect_timeout);
    signature_limits.connect_timeout = std::min(signature_limits.connect_timeout, settings.connect_timeout);
    for (std::size_t address = 0; address < urls.size(); ++address) {
        const auto candidates = settings.schemes ? settings.schemes->candidates(urls[address])
                                                 : signed_file_candidates(urls[address]);
        for (const std::string& candidate : candidates) {
            const auto body = get_logged(candidate, manifest_limits, kLocalFileLimit, run);
            if (!body) continue;
            const std::string text = prepare_answer(*body);
            write_update_log(
                fmt::format("body_len={} head={}", text.size(), text::quote_for_log(text, kHeadChars)));
            // The signature covers the bytes as served, whichever form of answer they hold.
            const auto signature =
                get_logged(signature_address(candidate), signature_limits, kMaxSignatureBytes, run);
            if (!signature) continue;
            const auto verified = authenticate(*body, *signature, trust);
            if (!verified) continue;
            auto manifest = read_answer(text);
            if (!manifest) {
                write_update_log("parse failed");
                continue;
            }
            if (revokes_its_own_key(*manifest, verified->key_id)) {
                write_update_log(fmt::format("manifest refused: it revokes the key {} it is signed with",
                                             minisign::key_id_text(verified->key_id)));
                continue;
            }
            write_update_log(fmt::format("manifest signed published={}", verified->accepted.published));
            if (address > 0)
                write_update_log(fmt::format("mirror {} served {}", address,
                                             text::loggable(text::mask_passwords(candidate))));
            if (settings.schemes) settings.schemes->answered(candidate);
            if (trust.record_folder) {
                if (auto kept = keep_accepted_manifest(*trust.record_folder, verified->accepted); !kept)
                    write_update_log(fmt::format("manifest time not kept: {}", kept.error()));
                if (auto kept = keep_revoked_keys(*trust.record_folder, manifest->revoked_keys); !kept)
                    write_update_log(fmt::format("revoked keys not kept: {}", kept.error()));
            }
            return manifest;
        }
    }
    return std::nullopt;
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust,
                                             const ManifestFetchSettings& settings) {
    return fetch_manifest(std::vector<std::string>{url}, trust, settings);
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url, const ManifestTrust& trust) {
    return fetch_manifest(url, trust, ManifestFetchSettings{});
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url) {
    return fetch_manifest(url, default_manifest_trust());
}

}  // namespace dunekit::update
