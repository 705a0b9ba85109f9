#include "update/download.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"
#include "update/candidates.hpp"
#include "update/progress.hpp"

namespace dunekit::update {

namespace {

constexpr std::uint64_t kMinimumBytes = 1024;
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;
constexpr std::chrono::milliseconds kReadyPause{900};

constexpr std::string_view kSignatureMissing = "Signatur fehlt";
constexpr std::string_view kSignatureInvalid = "Signatur ungültig";

std::string json_text(const nlohmann::ordered_json& json) {
    // Texts of the system or of the server may hold invalid UTF-8; replace rather than throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string progress_payload(std::uint8_t pct, std::uint64_t loaded, std::uint64_t total) {
    nlohmann::ordered_json json;
    json["pct"] = pct;
    json["loaded"] = loaded;
    json["total"] = total;
    return json_text(json);
}

std::string ready_payload(const std::string& path_text, const UpdateManifest& manifest) {
    nlohmann::ordered_json json;
    json["tmpPath"] = path_text;
    json["manifest"] = nlohmann::ordered_json::parse(manifest_to_page_json(manifest));
    return json_text(json);
}

// The address the file is fetched from: the manifest's own, or the release's address on the update
// server when the manifest names none.
std::string download_url(const UpdateManifest& manifest) {
    if (!text::trim_white_space(manifest.download_url).empty()) return manifest.download_url;
    return fmt::format("{}/version/{}/dunekit.exe", UPDATE_BASE_URL, manifest.version);
}

// One run of the job: its counters, its file and the events it sends.
class DownloadJob {
  public:
    DownloadJob(const UpdateManifest& manifest, const DownloadSettings& settings,
                const DownloadReport& report)
        : manifest_(manifest), settings_(settings), report_(report) {}

    void run() {
        const auto executable = settings_.executable_path();
        if (!executable) return fail(executable.error());
        if (!executable->has_parent_path()) return fail("exe dir fehlt");
        file_ = executable->parent_path() / kUpdateFileName;
        // The page receives the path as text; a path that is not text could not be found again.
        if (!text::is_valid_utf8(file_.string()))
            return fail(fmt::format("Programmordner nicht als Text darstellbar: {}",
                                    text::decode_utf8_lossy(executable->parent_path().string())));
        (void)os::remove_file(file_);  // a stale update file of an earlier run

        if (!fetch_body()) return;
        output_.reset();  // closed: the body is complete

        if (loaded_ < kMinimumBytes) {
            (void)os::remove_file(file_);
            return fail("Download zu klein");
        }
        auto verified = check_signature();
        if (!verified) {
            (void)os::remove_file(file_);
            return fail(verified.error());
        }
        if (report_.verified) report_.verified(std::move(*verified));

        const std::uint64_t total = pacer_ && pacer_->total() > 0 ? pacer_->total() : loaded_;
        emit("update-progress", progress_payload(100, loaded_, total));
        settings_.sleep(kReadyPause);
        emit("update-ready", ready_payload(file_.string(), manifest_));
    }

  private:
    void emit(std::string_view event, std::string payload) {
        if (report_.emit) report_.emit(event, std::move(payload));
    }

    // Error texts may quote an address: its password never reaches the page.
    void fail(std::string_view error) { emit("update-error", json_text(text::mask_passwords(error))); }

    // Streams the body into the update file. False when the job has ended with an error.
    bool fetch_body() {
        std::string last_error;
        for (const std::string& candidate : download_candidates(download_url(manifest_))) {
            const http::Sink sink{
                .on_head = [this](const http::Head& head) { return on_head(head); },
                .on_data = [this](std::span<const char> chunk) { return on_data(chunk); },
            };
            const auto head = http::get(candidate, settings_.limits, sink);
            if (head) {
                source_url_ = candidate;
                return true;
            }
            const http::Failure& failure = head.error();
            switch (failure.stage) {
                case http::Stage::Request:
                    last_error = failure.message;
                    continue;  // no response: the next candidate
                case http::Stage::Sink:
                    if (!output_) {
                        fail("Temp-Datei: " + failure.message);
                        return false;
                    }
                    fail("Schreiben: " + failure.message);
                    break;
                case http::Stage::Body:
                    fail("Lesen: " + failure.message);
                    break;
            }
            output_.reset();  // closed before it is deleted: Windows cannot delete a file open for writing
            (void)os::remove_file(file_);
            return false;
        }
        fail("Download: " + last_error);
        return false;
    }

    std::expected<void, std::string> on_head(const http::Head& head) {
        const auto length = head.header("Content-Length");
        const std::uint64_t total =
            announced_length(length ? std::optional<std::string_view>(*length) : std::nullopt);
        auto created = os::OutputFile::create(file_);
        if (!created) return std::unexpected(std::move(created.error()));
        output_.emplace(std::move(*created));
        loaded_ = 0;
        pacer_.emplace(total, ProgressPacer::Clock::now());
        return {};
    }

    std::expected<void, std::string> on_data(std::span<const char> chunk) {
        if (loaded_ + chunk.size() > settings_.max_update_bytes)
            return std::unexpected(fmt::format("Datei größer als {} MiB", settings_.max_update_bytes >> 20));
        if (auto written = output_->write_all(chunk); !written) return written;
        hash_.update(chunk);
        loaded_ += chunk.size();

        const auto step = pacer_->on_chunk(loaded_, ProgressPacer::Clock::now());
        if (step.send) {
            pacer_->record_send_time(ProgressPacer::Clock::now());
            emit("update-progress", progress_payload(step.pct, loaded_, pacer_->total()));
            if (step.pause_after_send) settings_.sleep(ProgressPacer::kPause);
            pacer_->record_sent_pct(step.pct);
        }
        return {};
    }

    // Fetches the detached signature beside the file and verifies the file against it.
    std::expected<VerifiedUpdate, std::string> check_signature() {
        const auto key = minisign::parse_public_key(settings_.public_key);
        if (!key) return std::unexpected(std::string(kSignatureInvalid));

        std::optional<std::string> text;
        bool too_big = false;
        for (const std::string& candidate : download_candidates(source_url_ + ".minisig")) {
            std::string body;
            const http::Sink sink{
                .on_head = nullptr,
                .on_data = [&body](std::span<const char> chunk) -> std::expected<void, std::string> {
                    if (body.size() + chunk.size() > kMaxSignatureBytes)
                        return std::unexpected(std::string("signature file too large"));
                    body.append(chunk.data(), chunk.size());
                    return {};
                },
            };
            const auto head = http::get(candidate, settings_.signature_limits, sink);
            if (head) {
                text = std::move(body);
                break;
            }
            if (head.error().stage == http::Stage::Sink) {
                too_big = true;
                break;
            }
            if (head.error().stage == http::Stage::Body) break;  // a response came, but not whole
        }
        if (too_big) return std::unexpected(std::string(kSignatureInvalid));
        if (!text) return std::unexpected(std::string(kSignatureMissing));

        const auto signature = minisign::parse_signature(*text);
        if (!signature) return std::unexpected(std::string(kSignatureInvalid));
        const auto digest = hash_.finish();
        if (!minisign::verify(*key, *signature, digest, manifest_.version))
            return std::unexpected(std::string(kSignatureInvalid));
        return VerifiedUpdate{
            .file = file_,
            .file_text = file_.string(),
            .version = manifest_.version,
            .signature = *signature,
        };
    }

    const UpdateManifest& manifest_;
    const DownloadSettings& settings_;
    const DownloadReport& report_;

    std::filesystem::path file_;
    std::optional<os::OutputFile> output_;
    std::optional<ProgressPacer> pacer_;
    std::uint64_t loaded_ = 0;
    minisign::StreamHash hash_;
    std::string source_url_;
};

}  // namespace

DownloadSettings default_download_settings() {
    DownloadSettings settings;
    settings.public_key = UPDATE_PUBLIC_KEY;
    settings.executable_path = os::executable_path;
    settings.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return settings;
}

void run_download(const UpdateManifest& manifest, const DownloadSettings& settings,
                  const DownloadReport& report) {
    DownloadJob(manifest, settings, report).run();
}

std::expected<void, std::string> recheck_update(const VerifiedUpdate& update, std::string_view public_key) {
    const auto key = minisign::parse_public_key(public_key);
    if (!key) return std::unexpected(key.error());
    return minisign::verify_file(*key, update.signature, update.file, update.version);
}

}  // namespace dunekit::update
