// Bytes moved and wall time of an update between two builds, served by nginx from a folder that
// scripts/publish wrote: the whole file, raw and precompressed, against the patch; what a drop costs the
// precompressed file; and what a connection dropped at 50 % and at
// 90 % costs with resume (a range request for the rest) and without (the whole file again, as a launcher
// without resume fetched it at its next start; here a relay hides the range from the server).
//
//   dunekit_update_bytes_bench <older executable> <newer executable> <older version> <newer version> [runs]
//
// Both executables trust the test key (tests/keys). Prints one line per case and the two goals.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "nginx_server.hpp"
#include "published_release.hpp"
#include "published_site.hpp"
#include "relay_proxy.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"

namespace {

using dunekit::testing::channel_folder;
using dunekit::testing::read_whole;
using dunekit::testing::run_program;
using Clock = std::chrono::steady_clock;

struct Outcome {
    std::uint64_t bytes = 0;
    double seconds = 0;
    bool ready = false;
};

// One update by an install running `running`, through the relay. Without `compressed` the manifest is
// read as an older publisher wrote it: no compressed executable, no size.
Outcome update_once(const std::filesystem::path& site, const std::string& running,
                    dunekit::testing::RelayProxy& relay, bool compressed) {
    dunekit::testing::TempDir install;
    install.write("dunekit", running);
    auto settings = dunekit::update::default_download_settings();
    settings.public_key = dunekit::testing::public_key_line();
    settings.executable_path = [&]() -> std::expected<std::filesystem::path, std::string> {
        return install.path() / "dunekit";
    };
    settings.sleep = [](std::chrono::milliseconds) {};
    auto manifest = dunekit::update::parse_manifest(read_whole(channel_folder(site) / "latest.json"));
    if (!manifest) return {};
    dunekit::update::normalize_manifest(*manifest);
    if (!compressed) {
        manifest->compressed.reset();
        manifest->size.reset();
    }
    Outcome outcome;
    const dunekit::update::DownloadReport report{
        .emit = [&](std::string_view event,
                    std::string) { outcome.ready = outcome.ready || event == "update-ready"; },
        .verified = nullptr,
        .log = nullptr,
    };
    relay.reset_counts();
    const auto start = Clock::now();
    dunekit::update::run_download(*manifest, settings, report);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.bytes = relay.bytes_relayed();
    return outcome;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <older exe> <newer exe> <older version> <newer version> [runs]\n",
                     argv[0]);
        return 2;
    }
    const std::string older = read_whole(argv[1]);
    const std::string newer = read_whole(argv[2]);
    const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;

    dunekit::testing::TempDir scratch;
    const auto site = scratch.path() / "site";
    std::filesystem::create_directories(site);
    dunekit::testing::NginxServer nginx(site);
    dunekit::testing::RelayProxy relay(nginx.port());
    const std::filesystem::path root = DUNEKIT_SOURCE_DIR;
    const auto notes = scratch.write("notes.txt", "Neu\n");
    for (const auto& [version, file] : {std::pair{argv[3], argv[1]}, std::pair{argv[4], argv[2]}}) {
        if (run_program({"python3", (root / "scripts/publish").string(), "--version", version, "--executable",
                         file, "--notes", notes.string(), "--base-url", relay.url(""), "--key",
                         (root / "tests/keys/test.key").string(), "--out", site.string(),
                         "--allow-test-key"}) != 0) {
            std::fprintf(stderr, "publishing %s failed\n", version);
            return 1;
        }
    }
    // An install whose executable matches no patch base: the whole file.
    std::string unknown = older;
    unknown[unknown.size() / 2] ^= 1;

    const auto measure = [&](const char* name, const std::string& running, bool compressed, auto&& before) {
        std::vector<double> seconds;
        std::uint64_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            before();
            const Outcome outcome = update_once(site, running, relay, compressed);
            if (!outcome.ready) {
                std::fprintf(stderr, "%s: the update did not complete\n", name);
                std::exit(1);
            }
            seconds.push_back(outcome.seconds);
            bytes = outcome.bytes;
        }
        std::printf("%-28s %12llu bytes  %8.1f ms (median of %d)\n", name,
                    static_cast<unsigned long long>(bytes), median(seconds) * 1000, runs);
        return bytes;
    };
    const auto nothing = [] {};
    const std::string newest = std::string(dunekit::kChannelPath) + "/version/" + std::string(argv[4]) + "/" +
                               dunekit::kReleaseFileName;

    std::printf("older build %zu bytes, newer build %zu bytes\n", older.size(), newer.size());
    const auto full = measure("full update, raw file", unknown, false, nothing);
    const auto precompressed = measure("full update, compressed", unknown, true, nothing);
    const std::string newest_compressed = newest + ".zst";
    const auto precompressed_cut = measure("compressed, drop at 50 %", unknown, true, [&] {
        relay.ignore_ranges(false);
        relay.drop_once(newest_compressed, 0.5);
    });
    const auto delta = measure("delta update", older, true, nothing);
    std::uint64_t resumed[2] = {};
    std::uint64_t restarted[2] = {};
    const double fractions[2] = {0.5, 0.9};
    for (int i = 0; i < 2; ++i) {
        const std::string label = std::to_string(static_cast<int>(fractions[i] * 100)) + " %";
        resumed[i] = measure(("drop at " + label + ", resume").c_str(), unknown, false, [&] {
            relay.ignore_ranges(false);
            relay.drop_once(newest, fractions[i]);
        });
        restarted[i] = measure(("drop at " + label + ", no resume").c_str(), unknown, false, [&] {
            relay.ignore_ranges(true);
            relay.drop_once(newest, fractions[i]);
        });
        relay.ignore_ranges(false);
    }

    const double compressed_share =
        100.0 * static_cast<double>(precompressed) / static_cast<double>(newer.size());
    // Its goal is set against the general compressors' best on the stripped executable (update_bytes.py).
    std::printf("compressed full update / executable: %.2f %%; raw: %.2f %%\n", compressed_share,
                100.0 * static_cast<double>(full) / static_cast<double>(newer.size()));
    const auto cut_extra = static_cast<long long>(precompressed_cut) - static_cast<long long>(precompressed);
    std::printf("a drop at 50 %% of the compressed file costs %lld bytes (goal: one request head, 1024) %s\n",
                cut_extra, cut_extra <= 1024 ? "met" : "MISSED");
    const double delta_share = 100.0 * static_cast<double>(delta) / static_cast<double>(full);
    std::printf("delta / full: %.2f %% (goal: below 10 %%) %s\n", delta_share,
                delta_share < 10 ? "met" : "MISSED");
    for (int i = 0; i < 2; ++i) {
        const double extra = 100.0 * static_cast<double>(resumed[i] - full) / static_cast<double>(full);
        const double extra_without =
            100.0 * static_cast<double>(restarted[i] - full) / static_cast<double>(full);
        std::printf("drop at %d %%: %+.2f %% of the full update's bytes with resume, %+.2f %% without\n",
                    static_cast<int>(fractions[i] * 100), extra, extra_without);
    }
    // A drop at 90 % may cost the last 10 % again plus one request: resume moves the file once plus one head.
    const bool resume_goal = resumed[1] <= full + full / 10 + 1024;
    std::printf(
        "drop at 90 %% costs %llu bytes beyond the full update (goal: at most 10 %% of the file plus one "
        "request) %s\n",
        static_cast<unsigned long long>(resumed[1] - full), resume_goal ? "met" : "MISSED");
    return 0;
}
