#include "update/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/text.hpp"
#include "update/candidates.hpp"
#include "update/patch.hpp"
#include "update/progress.hpp"
#include "update/revoked_keys.hpp"
#include "update/signature/background_hash.hpp"
#include "update/transfer.hpp"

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

// A busy server is asked again after `wait`: the update screen shows the wait, not an error.
std::string wait_payload(std::chrono::seconds wait) {
    nlohmann::ordered_json json;
    json["seconds"] = wait.count();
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

// The request headers every download of this job sends: when the release is offered precompressed, its
// bytes are asked for as they lie on the server, so that a break can be resumed and the bar has its total.
http::RequestHeaders encoding_headers(bool identity) {
    if (!identity) return {};
    return {{"Accept-Encoding", "identity"}};
}

// A signature file, kept in memory.
class SignatureText final : public TransferBody {
  public:
    std::expected<void, std::string> begin(const http::Head&, Start) override {
        text.clear();
        return {};
    }
    std::expected<void, std::string> append(std::span<const char> bytes) override {
        if (text.size() + bytes.size() > kMaxSignatureBytes)
            return std::unexpected(std::string("signature file too large"));
        text.append(bytes.data(), bytes.size());
        return {};
    }
    std::string text;
};

// One run of the job: its counters, its file and the events it sends.
class DownloadJob final : public TransferBody {
  public:
    DownloadJob(const UpdateManifest& manifest, const DownloadSettings& settings,
                const DownloadReport& report)
        : manifest_(manifest),
          settings_(settings),
          report_(report),
          identity_(manifest.compressed.has_value()),
          result_limit_(
              std::min(manifest.size.value_or(settings.max_update_bytes), settings.max_update_bytes)),
          schemes_(settings.schemes) {}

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

        // One signature for every way: fetched first, so that a release without one moves no bytes.
        auto signature = fetch_signature(signature_url());
        if (!signature) return fail(signature.error());
        signature_text_ = std::move(*signature);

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

    // Error texts may quote an address: its password never reaches the page nor the log.
    void fail(std::string_view error) {
        const std::string masked = text::mask_passwords(error);
        log(fmt::format("download failed: {}", text::loggable(masked)));
        emit("update-error", json_text(masked));
    }

    void log(std::string_view line) {
        if (report_.log) report_.log(line);
    }

    std::string signature_url() const { return signature_address(download_url(manifest_)); }

    // How every file of this job is asked for: on the mirrors too; a busy server's wait is shown on the
    // update screen.
    TransferOptions transfer_options(std::vector<std::string> mirrors, const http::Limits& limits,
                                     bool resume, std::optional<std::uint64_t> expected_length) {
        return TransferOptions{
            .limits = limits,
            .headers = encoding_headers(identity_),
            .resume = resume,
            .expected_length = expected_length,
            .busy = settings_.busy,
            .schemes = &schemes_,
            .mirror_addresses = std::move(mirrors),
            .sleep = settings_.sleep,
            .waiting = [this](std::chrono::seconds wait) { emit("update-wait", wait_payload(wait)); },
            .log = [this](std::string_view line) { log(line); },
        };
    }

    // A file's addresses in the order asked: its own, then each mirror's, less the sources passed over.
    struct Source {
        std::size_t source;  // 0: the file's own address; n: the manifest's mirror n
        std::string address;
    };
    std::vector<Source> sources_of(const std::string& url) const {
        std::vector<Source> sources;
        if (std::ranges::find(passed_over_, 0u) == passed_over_.end()) sources.push_back({0, url});
        for (std::size_t mirror = 0; mirror < manifest_.mirrors.size(); ++mirror) {
            if (std::ranges::find(passed_over_, mirror + 1) != passed_over_.end()) continue;
            for (auto& address : mirror_addresses(url, {manifest_.mirrors[mirror]}, settings_.site_base))
                sources.push_back({mirror + 1, std::move(address)});
        }
        return sources;
    }

    // Streams `url`'s file, from the first of its sources that gives it whole, into `body`. Returns the
    // source that answered.
    std::expected<std::size_t, TransferFailure> transfer_from_sources(const std::string& url,
                                                                      const TransferOptions& options,
                                                                      TransferBody& body) {
        const auto sources = sources_of(url);
        if (sources.empty())
            return std::unexpected(TransferFailure{.kind = TransferFailure::Kind::Unanswered,
                                                   .text = "no address left",
                                                   .failed_addresses = {}});
        auto fetched = transfer_file(sources.front().address, options, body);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        for (const auto& source : sources) {
            const auto candidates = signed_file_candidates(source.address);
            if (std::ranges::find(candidates, *fetched) != candidates.end()) return source.source;
        }
        return std::size_t{0};
    }

    std::vector<std::string> mirror_addresses_of(const std::string& url) const {
        std::vector<std::string> addresses;
        const auto sources = sources_of(url);
        for (std::size_t i = 1; i < sources.size(); ++i) addresses.push_back(sources[i].address);
        return addresses;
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
        decoder_.reset();
        body_limit_ = result_limit_;
        body_too_big_ = too_big_text();
        // The stated size is the length the file must have, whether or not the answer announces one.
        const auto expected =
            manifest_.size && *manifest_.size <= settings_.max_update_bytes ? manifest_.size : std::nullopt;
        if (auto fetched = fetch(download_url(manifest_), expected); !fetched) {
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
        auto verified = check_signature();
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
        decoder_.emplace(std::move(*decoder));
        // Not a byte beyond what the manifest lists: a hostile body is stopped where it exceeds it.
        body_limit_ = listed_size;
        body_too_big_ = fmt::format("mehr als die angekündigten {} Bytes", listed_size);
        if (auto fetched = fetch(url, listed_size); !fetched)
            return std::unexpected(std::move(fetched.error().text));
        output_.reset();
        if (loaded_ != listed_size)
            return std::unexpected(fmt::format("{} bytes, {} announced", loaded_, listed_size));
        if (auto complete = decoder_->finish(); !complete)
            return std::unexpected(std::move(complete.error()));
        if (decoder_->output_bytes() < kMinimumBytes)
            return std::unexpected(std::string("Download zu klein"));
        return check_signature();
    }

    // Streams a body from `url` (or its other-scheme twin) into the update file.
    std::expected<void, TransferError> fetch(const std::string& url,
                                             std::optional<std::uint64_t> expected_length) {
        expected_length_ = expected_length;
        auto fetched = transfer_from_sources(
            url, transfer_options(mirror_addresses_of(url), settings_.limits, true, expected_length), *this);
        if (fetched) return {};
        TransferFailure& failure = fetched.error();
        // Each address's reason in the log; a body that refused its bytes says why where it ends.
        const bool refused_by_body = failure.kind == TransferFailure::Kind::BodyNotBegun ||
                                     failure.kind == TransferFailure::Kind::BodyRefused;
        if (!refused_by_body)
            for (const auto& line : failure.failed_addresses) log(text::loggable(text::mask_passwords(line)));
        switch (failure.kind) {
            case TransferFailure::Kind::Unanswered:
            case TransferFailure::Kind::Refused:
                return std::unexpected(TransferError{"Download: " + failure.text, false});
            case TransferFailure::Kind::Broken:
                return std::unexpected(TransferError{"Lesen: " + failure.text});
            case TransferFailure::Kind::BodyNotBegun:
                return std::unexpected(TransferError{"Temp-Datei: " + failure.text, false});
            case TransferFailure::Kind::BodyRefused:
                break;
        }
        return std::unexpected(TransferError{"Schreiben: " + failure.text});
    }

    // A body begins: the update file is created anew, the counters and the bar start from nothing; read
    // again from its start, the bar holds still until the new body has caught up with it.
    std::expected<void, std::string> begin(const http::Head& head, Start start) override {
        const std::uint8_t shown = shown_pct_;
        if (start == Start::Again) {
            discard_file();
            hash_.restart();
            if (decoder_) {
                if (auto restarted = decoder_->restart(); !restarted) return restarted;
            }
        }
        const bool encoded = head.header("Content-Encoding").has_value();
        const auto length = head.header("Content-Length");
        const std::uint64_t announced =
            announced_length(length ? std::optional<std::string_view>(*length) : std::nullopt);
        // An encoded answer's length is that of the encoded bytes (some servers send it, most send none),
        // not of the file the bar counts: the bar takes the length the manifest states, or none; so does
        // an answer that announces no length.
        const std::uint64_t total = !encoded && announced > 0 ? announced : expected_length_.value_or(0);
        auto created = os::OutputFile::create(file_);
        if (!created) return std::unexpected(std::move(created.error()));
        output_.emplace(std::move(*created));
        loaded_ = 0;
        pacer_.emplace(total, ProgressPacer::Clock::now());
        if (start == Start::Again) pacer_->record_sent_pct(shown);
        return {};
    }

    std::expected<void, std::string> append(std::span<const char> chunk) override {
        if (loaded_ + chunk.size() > body_limit_) return std::unexpected(body_too_big_);
        if (decoder_) {
            const PatchDecoder::Output to_file = [this](std::span<const char> bytes) {
                return write_result(bytes);
            };
            if (auto decoded = decoder_->feed(chunk, to_file); !decoded) return decoded;
        } else if (auto written = write_result(chunk); !written) {
            return written;
        }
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

    // The signature text from `url` or its other-scheme twin, else from a mirror; a break is asked again
    // like a body's, from its start. A source whose signature names another release is passed over for
    // every file of the job while another source remains.
    std::expected<std::string, std::string> fetch_signature(const std::string& url) {
        for (;;) {
            SignatureText signature;
            auto fetched = transfer_from_sources(
                url,
                transfer_options(mirror_addresses_of(url), settings_.signature_limits, false, std::nullopt),
                signature);
            if (fetched) {
                if (names_this_release(signature.text) || sources_of(url).size() <= 1)
                    return std::move(signature.text);
                // A mirror behind the release serves its older files under the same names: passed over for
                // every file of this job, and the next source asked.
                log(fmt::format("signature of {} passed over: it names another release",
                                *fetched == 0 ? std::string("the file's own address")
                                              : fmt::format("mirror {}", *fetched)));
                passed_over_.push_back(*fetched);
                continue;
            }
            const TransferFailure& failure = fetched.error();
            if (failure.kind == TransferFailure::Kind::BodyNotBegun ||
                failure.kind == TransferFailure::Kind::BodyRefused)
                return std::unexpected(std::string(kSignatureInvalid));
            for (const auto& line : failure.failed_addresses) log(text::loggable(text::mask_passwords(line)));
            // A server that gives no answer at all is not a release without a signature.
            if (failure.kind == TransferFailure::Kind::Unanswered)
                return std::unexpected("Download: " + failure.text);
            return std::unexpected(std::string(kSignatureMissing));
        }
    }

    // Whether a signature text's trusted comment names the offered release (not yet verified: only which
    // source to ask is decided by it).
    bool names_this_release(const std::string& text) const {
        const auto signature = minisign::parse_signature(text);
        return !signature ||
               text::trim_white_space(signature->trusted_comment) == "version:" + manifest_.version;
    }

    // Verifies the file against the release's signature. A signature that does not verify is fetched
    // once more: the release may have been replaced while the file was fetched (its validator changed
    // under the transfer), and its new signature came with it. Every refusal leaves its reason in the log.
    std::expected<VerifiedUpdate, std::string> check_signature() {
        // The keys the build trusts, less those this install has seen revoked (kept beside the executable,
        // where the update file lies).
        const auto trusted = trusted_keys(settings_.public_key, file_.parent_path());
        const auto digest = hash_.finish();
        auto verified = verify_against(trusted, digest, signature_text_);
        if (verified) return verified;
        log(fmt::format("signature refused: {}; fetched again", text::loggable(verified.error())));
        auto again = fetch_signature(signature_url());
        if (!again) return std::unexpected(again.error());
        if (*again == signature_text_) return refuse_signature("the same signature again");
        signature_text_ = std::move(*again);
        verified = verify_against(trusted, digest, signature_text_);
        if (!verified) return refuse_signature(verified.error());
        return verified;
    }

    std::unexpected<std::string> refuse_signature(std::string_view reason) {
        log(fmt::format("signature refused: {}", text::loggable(reason)));
        return std::unexpected(std::string(kSignatureInvalid));
    }

    // The file's verified update, or why the signature text does not prove it.
    std::expected<VerifiedUpdate, std::string> verify_against(const minisign::TrustedKeys& trusted,
                                                              const std::array<std::uint8_t, 64>& digest,
                                                              const std::string& signature_text) {
        const auto signature = minisign::parse_signature(signature_text);
        if (!signature) return std::unexpected(signature.error());
        if (auto checked = minisign::verify(trusted, *signature, digest, manifest_.version); !checked)
            return std::unexpected(checked.error());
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
    const bool identity_;               // the release is offered precompressed
    const std::uint64_t result_limit_;  // the most bytes the new executable may have

    std::filesystem::path file_;
    std::optional<os::OutputFile> output_;
    std::optional<ProgressPacer> pacer_;
    std::uint64_t loaded_ = 0;       // bytes of the body (decoded when the answer is encoded)
    minisign::BackgroundHash hash_;  // of the bytes written, hashed beside the transfer
    std::string signature_text_;     // the release's signature, fetched before any file
    SchemeMemory schemes_;           // the scheme that answered, asked first for every later file
    // The sources (0: the files' own addresses; n: mirror n) whose signature named another release.
    std::vector<std::size_t> passed_over_;
    std::optional<std::uint64_t> expected_length_;  // the length the body must have, when known

    // The zstd frame the body decodes from (a patch or the compressed release); none: the body is the
    // executable itself. How many bytes the body may have, and the text when it has more.
    std::optional<PatchDecoder> decoder_;
    std::uint64_t body_limit_ = 0;
    std::string body_too_big_;

    std::uint64_t shown_loaded_ = 0;
    std::uint8_t shown_pct_ = 0;
};

}  // namespace

DownloadSettings default_download_settings() {
    DownloadSettings settings;
    settings.public_key = UPDATE_PUBLIC_KEYS;
    settings.site_base = UPDATE_BASE_URL;
    settings.executable_path = os::executable_path;
    settings.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return settings;
}

void run_download(const UpdateManifest& manifest, const DownloadSettings& settings,
                  const DownloadReport& report) {
    DownloadJob(manifest, settings, report).run();
}

std::expected<void, std::string> recheck_update(const VerifiedUpdate& update, std::string_view public_key) {
    // The update file lies beside the executable, with the install's records.
    const auto key =
        minisign::signing_key(trusted_keys(public_key, update.file.parent_path()), update.signature);
    if (!key) return std::unexpected(key.error());
    return minisign::verify_file(*key, update.signature, update.file, update.version);
}

}  // namespace dunekit::update
