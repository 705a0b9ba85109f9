// Bytes and seconds of an update on the networks users have: a busy server (503, 429) on each file, a
// release without its signature, an https port that never answers (in the download, and in the check
// before it), a dead address whose mirror serves, and a start held by a server that accepts and never
// answers. Releases of 3 MiB published by scripts/publish, served by nginx through the tests' relay, which
// answers busy or (for a TLS handshake) not at all.
//
//   dunekit_update_breaks_bench [--quick]    (--quick: without the held start, which only waits 20 s)
//
// Prints one line per case: what moved against the same update without the fault, and how long it took.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "loopback_listener.hpp"
#include "nginx_server.hpp"
#include "published_release.hpp"
#include "published_site.hpp"
#include "relay_proxy.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "update/download.hpp"
#include "update/fetch.hpp"
#include "update/manifest.hpp"

namespace {

using dunekit::testing::channel_folder;
using dunekit::testing::read_whole;
using dunekit::testing::run_program;
using Clock = std::chrono::steady_clock;

std::string release_of(const std::string& version) {
    return dunekit::testing::stand_in_release(version);
}

struct Outcome {
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::string end;  // "ready" or the error text
};

std::string https_of(const std::string& url) {
    return url.starts_with("http://") ? "https://" + url.substr(7) : url;
}

using Adjust = std::function<void(dunekit::update::UpdateManifest&, dunekit::update::DownloadSettings&)>;

// One update by an install running `running`, through the relay, with the shipped settings but the key;
// `adjust` changes the manifest or the settings last.
Outcome update_once(
    const std::filesystem::path& site, const std::string& running, dunekit::testing::RelayProxy& relay,
    bool compressed, bool over_https, const std::function<void()>& fault = [] {},
    const Adjust& adjust = nullptr) {
    dunekit::testing::TempDir install;
    install.write("dunekit", running);
    auto settings = dunekit::update::default_download_settings();
    settings.public_key = dunekit::testing::public_key_line();
    settings.executable_path = [&]() -> std::expected<std::filesystem::path, std::string> {
        return install.path() / "dunekit";
    };
    settings.sleep = [](std::chrono::milliseconds) {};  // a busy server's wait is not the line's time
    auto manifest = dunekit::update::parse_manifest(read_whole(channel_folder(site) / "latest.json"));
    if (!manifest) return {};
    dunekit::update::normalize_manifest(*manifest);
    if (!compressed) {
        manifest->compressed.reset();
        manifest->size.reset();
    }
    if (over_https) {
        manifest->download_url = https_of(manifest->download_url);
        if (manifest->compressed) manifest->compressed->url = https_of(manifest->compressed->url);
        for (auto& patch : manifest->patches) patch.url = https_of(patch.url);
    }
    if (adjust) adjust(*manifest, settings);
    Outcome outcome;
    const dunekit::update::DownloadReport report{
        .emit =
            [&](std::string_view event, std::string payload) {
                if (event == "update-ready") outcome.end = "ready";
                if (event == "update-error") outcome.end = payload;
            },
        .verified = nullptr,
        .log = nullptr,
    };
    relay.reset_counts();
    fault();
    const auto start = Clock::now();
    dunekit::update::run_download(*manifest, settings, report);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.bytes = relay.bytes_relayed();
    return outcome;
}

void print(const char* name, const Outcome& outcome, std::uint64_t baseline) {
    std::printf("%-44s %10llu bytes (%.3f of the same update unbroken)  %6.2f s  %s\n", name,
                static_cast<unsigned long long>(outcome.bytes),
                baseline ? static_cast<double>(outcome.bytes) / static_cast<double>(baseline) : 0.0,
                outcome.seconds, outcome.end.c_str());
}

// An address's path on another server.
std::string moved_to(const std::string& url, const std::string& origin) {
    const auto path = url.find('/', url.find("://") + 3);
    return origin + url.substr(path);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    dunekit::testing::TempDir scratch;
    const auto site = scratch.path() / "site";
    std::filesystem::create_directories(site);
    dunekit::testing::NginxServer nginx(site);
    dunekit::testing::RelayProxy relay(nginx.port());
    const std::filesystem::path root = DUNEKIT_SOURCE_DIR;
    for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
        const auto executable = scratch.write(std::string("dunekit-") + version, release_of(version));
        const auto notes = scratch.write("notes.txt", "Neu\n");
        if (run_program({"python3", (root / "scripts/publish").string(), "--version", version, "--executable",
                         executable.string(), "--notes", notes.string(), "--base-url", relay.url(""), "--key",
                         (root / "tests/keys/test.key").string(), "--out", site.string(), "--date",
                         "2026-12-14", "--allow-test-key", "--patch-bases", "1"}) != 0) {
            std::fprintf(stderr, "publishing %s failed\n", version);
            return 1;
        }
    }
    const std::string channel = dunekit::kChannelPath;
    const std::string signature = channel + "/version/1.2.0/dunekit.minisig";
    const std::string compressed = channel + "/version/1.2.0/dunekit.zst";
    const std::string patch = channel + "/version/1.2.0/patch/from-1.1.0.zst";
    const std::string whole = channel + "/version/1.2.0/dunekit";
    const std::string from_patch_base = release_of("1.1.0");
    const std::string without_patch = release_of("1.0.0");

    const auto patch_way = update_once(site, from_patch_base, relay, true, false);
    print("patch, unbroken", patch_way, patch_way.bytes);
    const auto compressed_way = update_once(site, without_patch, relay, true, false);
    print("compressed file, unbroken", compressed_way, compressed_way.bytes);
    const auto whole_way = update_once(site, without_patch, relay, false, false);
    print("whole file, unbroken", whole_way, whole_way.bytes);

    const auto busy = [&](const std::string& target, int status, std::optional<std::string> retry_after) {
        return [&relay, target, status, retry_after] { relay.busy(target, status, retry_after); };
    };
    print("503 once on the compressed file",
          update_once(site, without_patch, relay, true, false, busy(compressed, 503, "1")),
          compressed_way.bytes);
    print("429 once on the patch",
          update_once(site, from_patch_base, relay, true, false, busy(patch, 429, {})), patch_way.bytes);
    print("503 once on the whole file",
          update_once(site, without_patch, relay, false, false, busy(whole, 503, "1")), whole_way.bytes);
    print("503 once on the release's signature",
          update_once(site, from_patch_base, relay, true, false, busy(signature, 503, "1")), patch_way.bytes);

    const auto signature_file = channel_folder(site) / "version/1.2.0/dunekit.minisig";
    std::filesystem::rename(signature_file, signature_file.string() + ".away");
    const auto missing = update_once(site, from_patch_base, relay, true, false);
    std::filesystem::rename(signature_file.string() + ".away", signature_file);
    std::printf("%-44s %10llu bytes (%.4f of the release)  %6.2f s  %s\n", "no signature (404)",
                static_cast<unsigned long long>(missing.bytes),
                static_cast<double>(missing.bytes) / static_cast<double>(whole_way.bytes), missing.seconds,
                missing.end.c_str());

    // The relay waits for a request line that a TLS client never sends: an https port that never answers,
    // until the connect limit of 8 s.
    print("https port that never answers, compressed way",
          update_once(site, without_patch, relay, true, true), compressed_way.bytes);

    // The same port in the check before: the scheme that brought the manifest is asked first by the
    // download, so the port's connect limit is waited for once per update.
    {
        auto trust = dunekit::update::default_manifest_trust();
        trust.public_key = dunekit::testing::public_key_line();
        trust.record_folder.reset();
        dunekit::update::SchemeMemory schemes;
        dunekit::update::ManifestFetchSettings fetch_settings;
        fetch_settings.schemes = &schemes;
        const auto check_start = Clock::now();
        const auto fetched = dunekit::update::fetch_manifest(
            https_of(relay.url(channel + "/update/load/lastversion")), trust, fetch_settings);
        const double check_seconds = std::chrono::duration<double>(Clock::now() - check_start).count();
        const auto download = update_once(
            site, without_patch, relay, true, true, [] {},
            [&](dunekit::update::UpdateManifest&, dunekit::update::DownloadSettings& settings) {
                settings.schemes = schemes;
            });
        std::printf("%-44s check %5.2f s (%s), download %5.2f s  %s\n",
                    "https never answers, check then download", check_seconds,
                    fetched ? "manifest over http" : "no manifest", download.seconds, download.end.c_str());
    }

    // The release's own address refuses every connection; the site's mirror (here the same folder through
    // the relay) serves each file instead.
    {
        // A port that listened a moment ago and no longer does: every connection is refused.
        const auto closed = dunekit::testing::listen_on_loopback(1, "closed port");
        ::close(closed.fd);
        const std::string dead_origin = "http://127.0.0.1:" + std::to_string(closed.port);
        print("dead own address, its mirror serves (compressed)",
              update_once(
                  site, without_patch, relay, true, false, [] {},
                  [&](dunekit::update::UpdateManifest& manifest, dunekit::update::DownloadSettings&) {
                      manifest.download_url = moved_to(manifest.download_url, dead_origin);
                      if (manifest.compressed)
                          manifest.compressed->url = moved_to(manifest.compressed->url, dead_origin);
                      manifest.mirrors = {relay.url("/")};
                  }),
              compressed_way.bytes);
    }

    if (quick) return 0;
    // A server that takes connections and never answers, on both address forms: the start is held for the
    // check's one budget.
    const auto silent = dunekit::testing::listen_on_loopback(64, "silent server");
    const std::string held_url =
        "https://127.0.0.1:" + std::to_string(silent.port) + "/update/load/lastversion";
    auto trust = dunekit::update::default_manifest_trust();
    trust.public_key = dunekit::testing::public_key_line();
    trust.record_folder.reset();
    const auto held_start = Clock::now();
    const auto held = dunekit::update::fetch_manifest(held_url, trust);
    const double held_seconds = std::chrono::duration<double>(Clock::now() - held_start).count();
    ::close(silent.fd);
    std::printf("%-44s %6.2f s (budget 20 s) %s\n", "start held by a silent server, both forms", held_seconds,
                held ? "a manifest?" : "no manifest");
    return 0;
}
