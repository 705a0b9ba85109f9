#include "update/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"
#include "update/candidates.hpp"
#include "update/patch.hpp"
#include "update/progress.hpp"
#include "update/signature/background_hash.hpp"

namespace dunekit::update {

namespace {

constexpr std::uint64_t kMinimumBytes = 1024;
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;
constexpr std::chrono::milliseconds kReadyPause{900};

constexpr std::string_view kSignatureMissing = "Signatur fehlt";
constexpr std::string_view kSignatureInvalid = "Signatur ungültig";

// The page's text when the update file cannot be made beside the executable.
std::string folder_not_writable(const std::string& error) {
    return "Temp-Datei: " + error +
           ". DuneKIT kann in seinem Ordner nicht schreiben: installieren Sie DuneKIT f\u00fcr Ihren "
           "Benutzer "
           "neu oder starten Sie es als der Benutzer, dem der Ordner geh\u00f6rt.";
}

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
    return fmt::format("{}/version/{}/{}", UPDATE_CHANNEL_URL, manifest.version, kReleaseFileName);
}

// A failed transfer: the text for the page, and whether the update file was created (and goes).
struct TransferError {
    std::string text;
    bool file_created = true;
};

// The validator that guards a range request: a strong ETag, else Last-Modified. A weak ETag cannot
// promise the same bytes.
std::optional<std::string> range_validator(const http::Head& head) {
    if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/"))
        return etag;
    if (const auto modified = head.header("Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

// The first byte and the whole length of a "Content-Range: bytes first-last/length" answer.
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> length;  // "*": not known
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    const std::string_view first = value.substr(0, dash);
    const std::string_view length = value.substr(slash + 1);
    if (first.empty() || !std::ranges::all_of(first, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    ContentRange range{.first = announced_length(first), .length = std::nullopt};
    if (length != "*") {
        if (length.empty() || !std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        range.length = announced_length(length);
    }
    return range;
}

// The request headers every download of this job sends: when the release is offered precompressed, its
// bytes are asked for as they lie on the server, so that a break can be resumed and the bar has its total.
http::RequestHeaders encoding_headers(bool identity) {
    if (!identity) return {};
    return {{"Accept-Encoding", "identity"}};
}

// A transfer of one address that came to nothing: the text, and whether any answer came at all (when
// none did, the other scheme is worth a try).
struct AddressFailure {
    TransferError error;
    bool answered = false;
};

// One run of the job: its counters, its file and the events it sends.
class DownloadJob {
  public:
    DownloadJob(const UpdateManifest& manifest, const DownloadSettings& settings,
                const DownloadReport& report)
        : manifest_(manifest),
          settings_(settings),
          report_(report),
          identity_(manifest.compressed.has_value()),
          result_limit_(
              std::min(manifest.size.value_or(settings.max_update_bytes), settings.max_update_bytes)) {}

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
        // A folder the program cannot write to would fail only once the file's first bytes arrive, after
        // each address was asked: it is found out before the first request, and the user told what to do.
        if (auto writable = os::write_file(file_, ""); !writable)
            return fail(folder_not_writable(writable.error()));
        (void)os::remove_file(file_);

        std::optional<VerifiedUpdate> verified;
        verified = try_patch(*executable);
        if (!verified) verified = try_compressed();
        if (!verified) {
            verified = fetch_whole_file();
            if (!verified) return;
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

    void log(const std::string& line) {
        if (report_.log) report_.log(line);
    }

    void discard_file() {
        output_.reset();  // closed before it is deleted: Windows cannot delete a file open for writing
        (void)os::remove_file(file_);
    }

    // Back to nothing loaded, for the next way of getting the update: its own counters and bar.
    void start_afresh() {
        discard_file();
        loaded_ = 0;
        pacer_.reset();
        shown_loaded_ = 0;
        shown_pct_ = 0;
        hash_.restart();
    }

    std::string too_big_text() const {
        if (manifest_.size && *manifest_.size <= settings_.max_update_bytes)
            return fmt::format("Datei größer als angekündigt ({} Bytes)", *manifest_.size);
        return fmt::format("Datei größer als {} MiB", settings_.max_update_bytes >> 20);
    }

    // The whole executable from the manifest's address. Nothing when the job has ended with an error.
    std::optional<VerifiedUpdate> fetch_whole_file() {
        consume_ = [this](std::span<const char> chunk) { return write_result(chunk); };
        restart_body_ = [] { return std::expected<void, std::string>{}; };
        body_limit_ = result_limit_;
        body_too_big_ = too_big_text();
        whole_file_ = true;
        if (auto fetched = fetch(download_url(manifest_)); !fetched) {
            fail(fetched.error().text);
            if (fetched.error().file_created) discard_file();
            return std::nullopt;
        }
        output_.reset();  // closed: the body is complete

        if (loaded_ < kMinimumBytes) {
            (void)os::remove_file(file_);
            fail("Download zu klein");
            return std::nullopt;
        }
        auto verified = check_signature(source_url_ + ".minisig");
        if (!verified) {
            (void)os::remove_file(file_);
            fail(verified.error());
            return std::nullopt;
        }
        return std::move(*verified);
    }

    // The update from a patch against the running executable, when the manifest offers one for exactly
    // these bytes. Nothing when there is none or it fails: then the whole file is fetched, and a failed
    // patch leaves one line in the update log.
    std::optional<VerifiedUpdate> try_patch(const std::filesystem::path& executable) {
        if (manifest_.patches.empty()) return std::nullopt;
        auto base = os::read_regular_file(executable, settings_.max_update_bytes);
        if (!base) return std::nullopt;
        const std::string base_hash = sha256_hex(*base);
        const auto patch = std::ranges::find(manifest_.patches, base_hash, &Patch::base_sha256);
        if (patch == manifest_.patches.end()) return std::nullopt;

        auto verified = decode_into_file(patch->url, patch->size, std::move(*base));
        if (verified) return std::move(*verified);
        start_afresh();
        log(fmt::format("patch from {} not used: {}; full download", text::loggable(patch->base_version),
                        text::loggable(verified.error())));
        return std::nullopt;
    }

    // The update from the release's zstd-compressed executable, when the manifest offers one. Nothing when
    // it fails: then the whole file is fetched, with one line in the update log.
    std::optional<VerifiedUpdate> try_compressed() {
        if (!manifest_.compressed) return std::nullopt;
        auto verified =
            decode_into_file(manifest_.compressed->url, manifest_.compressed->size, std::string());
        if (verified) return std::move(*verified);
        start_afresh();
        log(fmt::format("compressed release not used: {}; full download", text::loggable(verified.error())));
        return std::nullopt;
    }

    // Fetches a zstd frame of `listed_size` bytes from `url` and decodes it (against `base`, which may be
    // empty) into the update file; the result passes the whole file's signature check.
    std::expected<VerifiedUpdate, std::string> decode_into_file(const std::string& url,
                                                                std::uint64_t listed_size, std::string base) {
        auto decoder = PatchDecoder::create(std::move(base), result_limit_);
        if (!decoder) return std::unexpected(std::move(decoder.error()));
        const PatchDecoder::Output to_file = [this](std::span<const char> bytes) {
            return write_result(bytes);
        };
        consume_ = [&](std::span<const char> chunk) { return decoder->feed(chunk, to_file); };
        restart_body_ = [&] { return decoder->restart(); };
        // Not a byte beyond what the manifest lists: a hostile body is stopped where it exceeds it.
        body_limit_ = listed_size;
        body_too_big_ = fmt::format("mehr als die angekündigten {} Bytes", listed_size);
        whole_file_ = false;
        if (auto fetched = fetch(url); !fetched) return std::unexpected(std::move(fetched.error().text));
        output_.reset();
        if (loaded_ != listed_size)
            return std::unexpected(fmt::format("{} bytes, {} announced", loaded_, listed_size));
        if (auto complete = decoder->finish(); !complete) return std::unexpected(std::move(complete.error()));
        if (decoder->output_bytes() < kMinimumBytes) return std::unexpected(std::string("Download zu klein"));
        return check_signature(download_url(manifest_) + ".minisig");
    }

    // Streams a body from `url` (or its other-scheme twin) into the update file. A break, in the head or
    // in the body, is asked again a few times; the other scheme is tried only when no answer came.
    std::expected<void, TransferError> fetch(const std::string& url) {
        std::vector<std::string> failures;
        std::string last_error;
        for (const std::string& candidate : signed_file_candidates(url)) {
            auto fetched = fetch_address(candidate);
            if (fetched) {
                source_url_ = candidate;
                return {};
            }
            if (fetched.error().answered) return std::unexpected(std::move(fetched.error().error));
            last_error = std::move(fetched.error().error.text);
            failures.push_back(fmt::format("GET {} failed: {}", candidate, last_error));
        }
        // Each scheme's reason in the log; the page gets the last one's.
        for (const auto& line : failures) log(text::loggable(text::mask_passwords(line)));
        return std::unexpected(TransferError{"Download: " + last_error, false});
    }

    // The requests for one address: the first, and after a break (before or inside the body) at most
    // kMaxRetries more. A body that broke is continued with a range request where its validator proves
    // the rest belongs to these bytes, and read again from the start where nothing can.
    std::expected<void, AddressFailure> fetch_address(const std::string& url) {
        first_head_.reset();
        validator_.reset();
        encoded_ = start_over_ = range_refused_ = false;
        std::string break_text;
        for (int request = 0; request <= kMaxRetries; ++request) {
            http::RequestHeaders headers = encoding_headers(identity_);
            resuming_ = first_head_.has_value();
            if (resuming_ && !start_over_ && validator_ && !encoded_) {
                headers.emplace_back("Range", fmt::format("bytes={}-", loaded_));
                headers.emplace_back("If-Range", *validator_);
            }
            const auto head = http::get(url, settings_.limits, sink(), headers);
            resuming_ = false;
            if (head) return {};
            const http::Failure& failure = head.error();
            switch (failure.stage) {
                case http::Stage::Request:
                    if (!first_head_) return std::unexpected(AddressFailure{{failure.message, false}, false});
                    return std::unexpected(AddressFailure{{"Lesen: " + break_text}, true});
                case http::Stage::Head:
                    break_text = failure.message;
                    continue;
                case http::Stage::Body:
                    break_text = failure.message;
                    // Without a validator nothing proves a range answer continues the file: start over.
                    if (!validator_ || encoded_) start_over_ = true;
                    continue;
                case http::Stage::Sink:
                    if (range_refused_) {
                        range_refused_ = false;
                        continue;
                    }
                    if (!output_)
                        return std::unexpected(
                            AddressFailure{{"Temp-Datei: " + failure.message, false}, true});
                    return std::unexpected(AddressFailure{{"Schreiben: " + failure.message}, true});
            }
        }
        if (!first_head_) return std::unexpected(AddressFailure{{break_text, false}, false});
        return std::unexpected(AddressFailure{{"Lesen: " + break_text}, true});
    }

    http::Sink sink() {
        return http::Sink{
            .on_head =
                [this](const http::Head& head) { return resuming_ ? on_resumed_head(head) : on_head(head); },
            .on_data = [this](std::span<const char> chunk) { return on_data(chunk); },
        };
    }

    std::expected<void, std::string> on_head(const http::Head& head) {
        first_head_ = head;
        validator_ = range_validator(head);
        encoded_ = head.header("Content-Encoding").has_value();
        const auto length = head.header("Content-Length");
        whole_length_ = announced_length(length ? std::optional<std::string_view>(*length) : std::nullopt);
        // An encoded answer's length is that of the encoded bytes (some servers send it, most send none),
        // not of the file the bar counts: the bar takes the manifest's size, or none.
        const std::uint64_t total =
            !encoded_ ? whole_length_ : (whole_file_ && manifest_.size ? *manifest_.size : 0);
        auto created = os::OutputFile::create(file_);
        if (!created) return std::unexpected(std::move(created.error()));
        output_.emplace(std::move(*created));
        loaded_ = 0;
        pacer_.emplace(total, ProgressPacer::Clock::now());
        return {};
    }

    // The answer to a request after a break: the rest itself (206 from where the file stands), or the
    // whole file again (200), which starts the file over.
    std::expected<void, std::string> on_resumed_head(const http::Head& head) {
        const bool same_encoding = !head.header("Content-Encoding").has_value();
        const bool asked_for_rest = !start_over_ && validator_ && !encoded_;
        if (head.status == 206 && asked_for_rest) {
            const auto range = parse_content_range(head.header("Content-Range").value_or(""));
            const auto first_etag = first_head_->header("ETag");
            const auto etag = head.header("ETag");
            const bool same_file = !(first_etag && etag && *first_etag != *etag);
            if (range && range->first == loaded_ && same_file && same_encoding &&
                (whole_length_ == 0 || !range->length || *range->length == whole_length_))
                return {};
            // Not the rest of these bytes: the next request asks for the whole file.
            start_over_ = true;
            range_refused_ = true;
            return std::unexpected(std::string("range answer does not continue the file"));
        }
        if (head.status != 200) {
            start_over_ = true;
            range_refused_ = true;
            return std::unexpected(fmt::format("status {} to a range request", head.status));
        }
        start_over_ = false;
        discard_file();
        hash_.restart();
        if (auto restarted = restart_body_(); !restarted) return restarted;
        const std::uint8_t shown = shown_pct_;
        if (auto begun = on_head(head); !begun) return begun;
        pacer_->record_sent_pct(shown);
        return {};
    }

    std::expected<void, std::string> on_data(std::span<const char> chunk) {
        if (loaded_ + chunk.size() > body_limit_) return std::unexpected(body_too_big_);
        if (auto consumed = consume_(chunk); !consumed) return consumed;
        loaded_ += chunk.size();

        const auto step = pacer_->on_chunk(loaded_, ProgressPacer::Clock::now());
        // After a start over the bar holds still until the new body has caught up with it.
        if (step.send && loaded_ >= shown_loaded_ && step.pct >= shown_pct_) {
            pacer_->record_send_time(ProgressPacer::Clock::now());
            emit("update-progress", progress_payload(step.pct, loaded_, pacer_->total()));
            shown_loaded_ = loaded_;
            shown_pct_ = step.pct;
            if (step.pause_after_send) settings_.sleep(ProgressPacer::kPause);
            pacer_->record_sent_pct(step.pct);
        }
        return {};
    }

    // Bytes of the new executable: to the update file, and into the hash the signature is checked on.
    std::expected<void, std::string> write_result(std::span<const char> bytes) {
        if (auto written = output_->write_all(bytes); !written) return written;
        hash_.update(bytes);
        return {};
    }

    // The signature text from `url` or its other-scheme twin; a break is asked again like a body's.
    std::expected<std::string, std::string> fetch_signature(const std::string& url) {
        std::vector<std::string> failures;
        for (const std::string& candidate : signed_file_candidates(url)) {
            bool answered = false;
            std::string reason;
            for (int request = 0; request <= kMaxRetries; ++request) {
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
                const auto head =
                    http::get(candidate, settings_.signature_limits, sink, encoding_headers(identity_));
                if (head) return body;
                reason = head.error().message;
                if (head.error().stage == http::Stage::Sink)
                    return std::unexpected(std::string(kSignatureInvalid));
                if (head.error().stage == http::Stage::Request) break;
                answered = answered || head.error().stage == http::Stage::Body;
            }
            failures.push_back(fmt::format("GET {} failed: {}", candidate, reason));
            if (answered) break;  // a response came, but never whole
        }
        for (const auto& line : failures) log(text::loggable(text::mask_passwords(line)));
        return std::unexpected(std::string(kSignatureMissing));
    }

    // Fetches the detached signature at `signature_url` and verifies the file against it.
    std::expected<VerifiedUpdate, std::string> check_signature(const std::string& signature_url) {
        const auto key = minisign::parse_public_key(settings_.public_key);
        if (!key) return std::unexpected(std::string(kSignatureInvalid));
        const auto text = fetch_signature(signature_url);
        if (!text) return std::unexpected(text.error());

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

    // Requests after a break, per address: each asks for the rest or starts over.
    static constexpr int kMaxRetries = 2;

    const UpdateManifest& manifest_;
    const DownloadSettings& settings_;
    const DownloadReport& report_;
    const bool identity_;               // the release is offered precompressed
    const std::uint64_t result_limit_;  // the most bytes the new executable may have

    std::filesystem::path file_;
    std::optional<os::OutputFile> output_;
    std::optional<ProgressPacer> pacer_;
    std::uint64_t loaded_ = 0;       // bytes of the body (decoded when the answer is encoded)
    minisign::BackgroundHash hash_;  // of the bytes written, hashed beside the transfer
    std::string source_url_;

    // What the body's bytes go through on their way to the update file, how it starts over, and how many
    // bytes it may have.
    std::function<std::expected<void, std::string>(std::span<const char>)> consume_;
    std::function<std::expected<void, std::string>()> restart_body_;
    std::uint64_t body_limit_ = 0;
    std::string body_too_big_;
    bool whole_file_ = true;  // the body is the executable itself, not a frame that decodes into it

    // The transfer of one address across its requests.
    std::optional<http::Head> first_head_;
    std::optional<std::string> validator_;
    std::uint64_t whole_length_ = 0;  // the first answer's Content-Length
    bool encoded_ = false;            // decoded bytes cannot be counted against ranges of the encoded body
    bool resuming_ = false;           // the request under way follows a break
    bool start_over_ = false;         // the next request asks for the whole file
    bool range_refused_ = false;      // the last answer was refused as the rest of the file
    std::uint64_t shown_loaded_ = 0;
    std::uint8_t shown_pct_ = 0;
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
