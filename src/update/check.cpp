/*
 * Decides at start whether a newer release is offered, and hands the result back as a CheckOutcome
 * whose pending manifest stays empty on every other path. A run finds the assets folder, obtains
 * one manifest (the local file before any server), then puts it through three gates in order:
 * newer than APP_VERSION, not recorded as failed here, included in the rollout. The order matters,
 * because the last two gates may write to the records folder and should do so only for a newer
 * release. Each early exit leaves its reason in the update log.
 */
#include "update/check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"
#include "update/assets_dir.hpp"
#include "update/config.hpp"
#include "update/fetch.hpp"
#include "update/rollout.hpp"
#include "update/trial.hpp"
#include "update/update_log.hpp"
#include "update/version.hpp"

namespace dunekit::update {

namespace {

// The local "latest.json", read as it is: no trimming, no byte-order mark removed, no lenient reading. It
// needs no signature, as it is read only where the user alone can have put it (read_local_file).
std::optional<UpdateManifest> manifest_of_local_file(const std::optional<std::string>& text) {
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    auto manifest = parse_manifest(*text);
    if (!manifest) return std::nullopt;
    // Has to happen before the manifest leaves here: the version comparison, the failure records
    // and the log all use its fields as they then stand.
    normalize_manifest(*manifest);
    return std::move(*manifest);
}

std::optional<UpdateManifest> obtain_manifest(const std::filesystem::path& assets_dir,
                                              const ManifestTrust& trust,
                                              const ManifestFetchSettings& fetch) {
    const auto config = load_updater_config(assets_dir);
    // An empty optional does not equal false, so a missing or null "enabled" keeps the check on.
    // The test comes before the local file is looked at, so a disabled updater ignores
    // "latest.json" too.
    if (config && config->enabled == false) {
        write_update_log("updater disabled");
        return std::nullopt;
    }
    // The list holds at least the default address even without a configuration, which is what
    // allows front() below.
    const std::vector<std::string> urls = resolve_manifest_urls(config);
    write_update_log(fmt::format("manifest_url={}", urls.front()));
    if (urls.size() > 1) {
        std::string mirrors;
        for (auto url = urls.begin() + 1; url != urls.end(); ++url)
            mirrors += (mirrors.empty() ? "" : " ") + *url;
        write_update_log(fmt::format("manifest_urls={}", mirrors));
    }

    if (const auto local_path = assets_dir / "latest.json"; is_present(local_path)) {
        // A passed-over file leads straight to the servers. One that is unreadable or no manifest
        // first logs the line below and then falls through to them as well.
        if (const auto local = read_local_file(local_path); !local.passed_over) {
            write_update_log("using local latest.json");
            if (auto manifest = manifest_of_local_file(local.text)) return manifest;  // no server asked
        }
    }
    auto fetched = fetch_manifest(urls, trust, fetch);
    if (!fetched) write_update_log("no manifest / fetch failed");
    return fetched;
}

// A version that was installed here once and rolled back is not offered again; a newer release ends what
// was recorded of the older ones.
bool failed_before(const std::string& version, const std::optional<std::filesystem::path>& records_dir) {
    // Without a records folder no failure can be known, so the release stays on offer.
    if (!records_dir) return false;
    forget_failures_older_than(*records_dir, version);
    const auto failed = failed_versions(*records_dir);
    // The version is compared in its loggable form, so a record matches only if it was kept in
    // that same form.
    return std::ranges::find(failed, text::loggable(version)) != failed.end();
}

// Whether the release's rollout includes this install; logs why not. The bucket is drawn only when a
// newer release is at stake, and then kept for every later start.
bool offered_here(const UpdateManifest& manifest, const std::filesystem::path& assets_dir,
                  const std::optional<std::filesystem::path>& records_dir) {
    // A release without a rollout goes to every install, and returning here keeps a bucket from
    // being drawn for it.
    if (!manifest.rollout.present) return true;
    // Without a records folder the bucket has no value. The reason is logged, and
    // offered_by_rollout decides what an install without a bucket gets.
    const auto bucket = records_dir
                            ? install_bucket(*records_dir, assets_dir)
                            : InstallBucket{.value = std::nullopt, .not_kept = "no executable folder"};
    if (!bucket.not_kept.empty())
        write_update_log(fmt::format("rollout bucket not kept: {}", text::loggable(bucket.not_kept)));
    if (offered_by_rollout(manifest.rollout, bucket.value)) return true;
    write_update_log(fmt::format("held back by rollout remote={} rollout={} bucket={}",
                                 text::loggable(manifest.version), rollout_for_log(manifest.rollout),
                                 bucket_for_log(bucket.value)));
    return false;
}

CheckOutcome begin_check(const std::optional<std::filesystem::path>& resource_dir) {
    CheckOutcome outcome{.assets_dir = find_assets_dir(resource_dir), .pending = std::nullopt};
    write_update_log(fmt::format("check_now local={} assets={}", APP_VERSION,
                                 text::decode_utf8_lossy(outcome.assets_dir.string())));
    return outcome;
}

}  // namespace

CheckOutcome skip_check_on_trial(const std::optional<std::filesystem::path>& resource_dir) {
    CheckOutcome outcome = begin_check(resource_dir);
    write_update_log("on trial, update check at the next start");
    return outcome;
}

CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir,
                              const std::optional<std::filesystem::path>& records_dir,
                              const ManifestTrust& trust, ManifestFetchSettings fetch) {
    CheckOutcome outcome = begin_check(resource_dir);

    // `fetch` is this call's own copy, so the caller's settings stay unchanged. The pointer leads
    // into the local outcome and must not be kept beyond this call.
    fetch.schemes = &outcome.schemes;
    auto manifest = obtain_manifest(outcome.assets_dir, trust, fetch);
    if (!manifest) return outcome;

    // A local "latest.json" of an older release ends here too: it was taken in place of the
    // servers' answer, so they are not asked.
    if (!is_newer_version(parse_version(manifest->version), parse_version(APP_VERSION))) {
        write_update_log(fmt::format("up to date remote={}", text::loggable(manifest->version)));
        return outcome;
    }
    // This call also drops records of older releases, so it stays behind the version test: a
    // manifest that is not newer leaves the records alone.
    if (failed_before(manifest->version, records_dir)) {
        write_update_log(
            fmt::format("failed before, not offered remote={}", text::loggable(manifest->version)));
        return outcome;
    }
    // Last, because it may draw and store a bucket: a release already ruled out by its failure
    // needs none.
    if (!offered_here(*manifest, outcome.assets_dir, records_dir)) return outcome;
    write_update_log(fmt::format("UPDATE available remote={} download={}", text::loggable(manifest->version),
                                 text::loggable(manifest->download_url)));
    // Moved only after the log line above, which still reads the manifest's texts.
    outcome.pending = std::move(manifest);
    return outcome;
}

CheckOutcome run_update_check(const std::optional<std::filesystem::path>& resource_dir,
                              const std::optional<std::filesystem::path>& records_dir) {
    return run_update_check(resource_dir, records_dir, default_manifest_trust());
}

}  // namespace dunekit::update
