#pragma once
// The download of a pending update: the new executable streamed into "dunekit_update.exe" beside the
// running one, its minisign signature checked, and progress, readiness or failure reported as the page's
// update events. Runs on a thread of its own; knows nothing of the window system.
//
// Each file is fetched as update/transfer.hpp says (breaks asked again, resumed where a validator allows,
// the other scheme when no answer came, then the manifest's mirrors in turn). A partial file is never resumed
// across runs: the job deletes any update file it finds, as nothing records which release or which validator
// its bytes came from.
//
// The release's signature is fetched first, once, and checks whichever way the file came: a release without
// one moves no bytes. A mirror whose signature names another release (one behind the site) is passed over
// for every file of the job, so that its older files are never mixed with the release's signature. A busy
// server's wait goes to the page as "update-wait" {"seconds"}, before the wait. Every refusal, of an answer
// or of a signature, leaves its reason in the update log.
//
// The ways to the new executable, in order, each falling back to the next on any failure: a patch whose
// base is the running executable byte for byte (SHA-256), the release's zstd-compressed executable, the
// executable itself. The result passes the same signature check whichever way it came. The size the
// manifest states for the release bounds what any of them may write; a patch or compressed file is also
// stopped where it passes its own listed size.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "update/manifest.hpp"
#include "update/signature/minisign.hpp"
#include "update/transfer.hpp"

namespace dunekit::update {

inline constexpr std::string_view kUpdateFileName = "dunekit_update.exe";

// A download that completed and passed the signature check.
struct VerifiedUpdate {
    std::filesystem::path file;
    std::string file_text;  // the path as `update-ready` reported it
    std::string version;    // the manifest's version, which the signature names
    minisign::Signature signature;
};

struct DownloadSettings {
    http::Limits limits{
        .connect_timeout = std::chrono::seconds(8),
        .stall_timeout = std::chrono::seconds(120),
        .max_body_bytes = std::nullopt,  // the update file has a limit of its own, below
        .receive_buffer_bytes = 32'768,
        .overall_timeout = std::nullopt,  // a large file on a slow line may take as long as it takes
        // ...as long as it moves: a byte now and then within the stall limit would hold the user for ever.
        .minimum_rate =
            http::Limits::MinimumRate{.bytes_per_second = 1024, .window = std::chrono::seconds(60)},
        .https_stays_https = false,  // the signature covers the file, whichever scheme brings it
    };
    http::Limits signature_limits{
        .connect_timeout = std::chrono::seconds(8),
        .stall_timeout = std::chrono::seconds(12),
        .max_body_bytes = std::nullopt,  // the signature reader refuses big files itself
        .receive_buffer_bytes = std::nullopt,
        .overall_timeout = std::chrono::seconds(8 + 12),
        .minimum_rate = std::nullopt,
        .https_stays_https = false,
    };
    // How long busy servers (503, 429) may keep each file waiting.
    BusyWaits busy{};
    // The largest update file written; a launcher is a few MiB, and a body beyond this fills no disk.
    std::uint64_t max_update_bytes = 256ull << 20;
    // The base64 lines of the keys that may sign releases, parted by commas; the ids revoked in the update
    // file's folder (the executable's) do not count.
    std::string public_key;
    // The update site's base, which the manifest's mirror bases stand for (UPDATE_BASE_URL).
    std::string site_base;
    // The scheme that answered at each server in the update check: asked first here too.
    SchemeMemory schemes{};
    // The running executable's path, as the operating system reports it.
    std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
    // Pauses the download's thread.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The settings of the shipped program: its built-in key, the real executable path, real pauses.
DownloadSettings default_download_settings();

struct DownloadReport {
    // Sends one of the events "update-progress", "update-wait", "update-ready", "update-error" with its
    // JSON payload.
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // Told of the verified file just before "update-ready" goes out.
    std::function<void(VerifiedUpdate)> verified;
    // One line for the update log: why a patch was not used, a busy server, a refusal and its reason.
    std::function<void(std::string_view line)> log{};
};

// The whole download job, start to end; reports exactly one "update-ready" or one "update-error".
void run_download(const UpdateManifest& manifest, const DownloadSettings& settings,
                  const DownloadReport& report);

// Checks a verified download once more, right before it replaces the executable.
std::expected<void, std::string> recheck_update(const VerifiedUpdate& update, std::string_view public_key);

}  // namespace dunekit::update
