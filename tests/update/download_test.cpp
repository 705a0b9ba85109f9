#include "update/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "loopback_listener.hpp"
#include "raw_server.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "update/revoked_keys.hpp"

using namespace std::chrono_literals;
using dunekit::testing::Gate;
using dunekit::testing::RawServer;
using dunekit::testing::RefusedPort;
using dunekit::testing::sign_file;
using dunekit::testing::SignatureForm;
using dunekit::testing::SigningKey;
using dunekit::testing::TempDir;
using dunekit::testing::TestServer;
using dunekit::update::DownloadSettings;
using dunekit::update::UpdateManifest;
using dunekit::update::VerifiedUpdate;
using json = nlohmann::ordered_json;  // payload members keep their order

namespace {

constexpr const char* kVersion = "0.2.0";

// A release body: bytes that differ from position to position, so that a flipped or lost byte shows.
std::string release_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return body;
}

struct Event {
    std::string name;
    json payload;
};

// One download job, run on the test's thread, with the executable "dunekit" in a fresh folder.
class DownloadRun {
  public:
    DownloadRun() {
        settings.public_key = dunekit::testing::public_key_line();
        settings.executable_path = [this]() -> std::expected<std::filesystem::path, std::string> {
            return exe_dir.path() / "dunekit";
        };
        settings.sleep = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }

    void run(const std::string& url, std::string version = kVersion) {
        UpdateManifest manifest{
            .version = std::move(version), .date = "", .notes = {"Neu"}, .download_url = url};
        manifest.size = manifest_size;
        manifest.compressed = compressed;
        manifest.mirrors = mirrors;
        const dunekit::update::DownloadReport report{
            .emit =
                [this](std::string_view name, std::string payload) {
                    events.push_back({std::string(name), json::parse(payload)});
                },
            .verified = [this](VerifiedUpdate update) { verified = std::move(update); },
            .log = [this](std::string_view line) { log.emplace_back(line); },
        };
        dunekit::update::run_download(manifest, settings, report);
    }

    std::filesystem::path update_file() const { return exe_dir.path() / "dunekit_update.exe"; }

    std::vector<Event> of(const std::string& name) const {
        std::vector<Event> found;
        for (const auto& event : events)
            if (event.name == name) found.push_back(event);
        return found;
    }

    // The one closing event: "update-ready" or "update-error".
    const Event& last() const { return events.back(); }

    std::string error_text() const {
        return last().name == "update-error" ? last().payload.get<std::string>() : "";
    }

    TempDir exe_dir;
    DownloadSettings settings = dunekit::update::default_download_settings();
    std::vector<Event> events;
    std::vector<std::chrono::milliseconds> pauses;
    std::optional<VerifiedUpdate> verified;
    std::vector<std::string> log;
    // What the manifest states of the release besides its address.
    std::optional<std::uint64_t> manifest_size;
    std::optional<dunekit::update::CompressedRelease> compressed;
    std::vector<std::string> mirrors;  // the site's mirrors the manifest names
};

// The signature text of `body` for the version, as the publisher's tool makes it.
std::string signature_of(const std::string& body,
                         const std::string& trusted_comment = std::string("version:") + kVersion,
                         SigningKey key = SigningKey::Test, SignatureForm form = SignatureForm::Prehashed) {
    TempDir scratch;
    return sign_file(scratch.write("release", body), trusted_comment, key, form);
}

// A release server: "/dunekit.exe" and its "/dunekit.exe.minisig".
class ReleaseServer {
  public:
    explicit ReleaseServer(std::string body, std::optional<std::string> signature = std::nullopt,
                           TestServer::Tls tls = TestServer::Tls::Off)
        : server(tls), body_(std::move(body)), signature_(signature ? *signature : signature_of(body_)) {}

    void serve_announced() {
        server.routes().Get("/dunekit.exe", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body_, "application/octet-stream");
        });
    }

    // Chunked transfer encoding: no length is announced.
    void serve_unannounced(std::size_t piece = 8192) {
        server.routes().Get(
            "/dunekit.exe", [this, piece](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider(
                    "application/octet-stream", [this, piece](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body_.size()) {
                            sink.done();
                            return true;
                        }
                        const auto n = std::min(piece, body_.size() - offset);
                        sink.write(body_.data() + offset, n);
                        return true;
                    });
            });
    }

    void serve_signature() {
        server.routes().Get("/dunekit.exe.minisig",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_content(signature_, "application/octet-stream");
                            });
    }

    void start() { server.start(); }
    std::string url(const std::string& scheme = "") const { return server.url("/dunekit.exe", scheme); }
    const std::string& body() const { return body_; }

    TestServer server;

  private:
    std::string body_;
    std::string signature_;
};

std::vector<int> percentages(const std::vector<Event>& progress) {
    std::vector<int> pcts;
    for (const auto& event : progress) pcts.push_back(event.payload["pct"].get<int>());
    return pcts;
}

}  // namespace

TEST(Download, AnnouncedLengthStreamsToDiskWithPacedProgressThenReady) {
    ReleaseServer release(release_body(300'000));
    release.serve_announced();
    release.serve_signature();
    release.start();
    DownloadRun download;

    download.run(release.url());

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    const json& ready = download.last().payload;
    EXPECT_EQ(ready["tmpPath"], download.update_file().string());
    EXPECT_EQ(ready["manifest"].dump(),
              R"({"version":"0.2.0","date":"","notes":["Neu"],"download_url":")" + release.url() + "\"}");
    EXPECT_EQ(dunekit::testing::read_whole(download.update_file()), release.body());

    const auto progress = download.of("update-progress");
    ASSERT_GE(progress.size(), 2u);
    const auto pcts = percentages(progress);
    EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
    for (const auto& event : progress) {
        EXPECT_EQ(event.payload["total"], 300'000);
        EXPECT_EQ(event.payload.size(), 3u);
        EXPECT_EQ(event.payload.begin().key(), "pct");  // members in the order pct, loaded, total
    }
    const json& final_event = progress.back().payload;
    EXPECT_EQ(final_event["pct"], 100);
    EXPECT_EQ(final_event["loaded"], 300'000);
    // Below 8,000,000 announced bytes every paced event is followed by 18 ms; the ready event by 900 ms.
    ASSERT_EQ(download.pauses.size(), progress.size());
    EXPECT_TRUE(
        std::all_of(download.pauses.begin(), download.pauses.end() - 1, [](auto p) { return p == 18ms; }));
    EXPECT_EQ(download.pauses.back(), 900ms);

    ASSERT_TRUE(download.verified);
    EXPECT_EQ(download.verified->file_text, download.update_file().string());
    EXPECT_EQ(download.verified->version, kVersion);
}

TEST(Download, WithoutALengthTheBarCreepsTo90ThenEndsAt100WithTotalEqualToLoaded) {
    ReleaseServer release(release_body(2'000'000));
    release.serve_unannounced(4096);
    release.serve_signature();
    release.start();
    DownloadRun download;

    download.run(release.url());

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    const auto progress = download.of("update-progress");
    const auto pcts = percentages(progress);
    ASSERT_GE(pcts.size(), 3u);
    for (std::size_t i = 0; i + 1 < pcts.size(); ++i) {
        EXPECT_EQ(pcts[i], std::min<int>(2 * static_cast<int>(i + 1), 90)) << "event " << i;
        EXPECT_EQ(progress[i].payload["total"], 0);
    }
    EXPECT_EQ(pcts.back(), 100);
    EXPECT_EQ(progress.back().payload["total"], 2'000'000);
    EXPECT_EQ(progress.back().payload["loaded"], 2'000'000);
    EXPECT_EQ(download.pauses, std::vector{900ms}) << "no 18 ms pauses without an announced length";
}

TEST(Download, ALengthWithAPlusSignIsRead) {
    const std::string body = release_body(5000);
    const std::string signature = signature_of(body);
    RawServer server([&](const std::string& request_line) {
        if (request_line.starts_with("GET /dunekit.exe.minisig "))
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n" +
                   signature;
        return "HTTP/1.1 200 OK\r\nContent-Length: +5000\r\n\r\n" + body;
    });
    DownloadRun download;

    download.run(server.url("/dunekit.exe"));

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    for (const auto& event : download.of("update-progress")) EXPECT_EQ(event.payload["total"], 5000);
}

// httplib compresses on the fly and announces the compressed length, as some servers do: a length that
// is not the file's. The bar takes the manifest's size of the release, or creeps without a total.
TEST(Download, ACompressedAnswerNeverGivesTheBarItsTotal) {
    std::string text;
    for (int i = 0; text.size() < 400'000; ++i) text += "DuneKIT release line " + std::to_string(i) + "\n";
    ReleaseServer release(text);
    release.server.routes().Get("/dunekit.exe", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/plain");  // compressed on the wire
    });
    release.serve_signature();
    release.start();
    struct Case {
        const char* name;
        std::optional<std::uint64_t> manifest_size;
    };
    const Case cases[] = {{"the manifest states no size", std::nullopt},
                          {"the manifest states the size", text.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRun download;
        download.manifest_size = c.manifest_size;

        download.run(release.url());

        ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
        EXPECT_EQ(dunekit::testing::read_whole(download.update_file()), text);
        const auto progress = download.of("update-progress");
        ASSERT_GT(progress.size(), 2u);
        for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
            EXPECT_EQ(progress[i].payload["total"], c.manifest_size.value_or(0))
                << progress[i].payload.dump();
            if (progress[i].payload["loaded"] < text.size()) {
                EXPECT_LT(progress[i].payload["pct"], 100) << "not full before the end";
            }
        }
        EXPECT_EQ(progress.back().payload["pct"], 100);
        EXPECT_EQ(progress.back().payload["total"], text.size());
        EXPECT_EQ(progress.back().payload["loaded"], text.size());
    }
}

TEST(Download, TheSmallestAcceptedFileIs1024Bytes) {
    for (const std::size_t size : {1023u, 1024u}) {
        SCOPED_TRACE(size);
        ReleaseServer release(release_body(size));
        release.serve_announced();
        release.serve_signature();
        release.start();
        DownloadRun download;

        download.run(release.url());

        if (size < 1024) {
            EXPECT_EQ(download.error_text(), "Download zu klein");
            EXPECT_FALSE(std::filesystem::exists(download.update_file()));
            EXPECT_FALSE(download.verified);
        } else {
            EXPECT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
        }
    }
}

TEST(Download, AConnectionDroppedMidBodyIsAReadErrorAndLeavesNoFile) {
    TestServer server;
    server.routes().Get("/dunekit.exe", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(200'000, "application/octet-stream",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= 100'000) return false;  // the connection drops
                                          const std::string piece(10'000, 'a');
                                          sink.write(piece.data(), piece.size());
                                          return true;
                                      });
    });
    server.routes().Get("/dunekit.exe.minisig", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(signature_of(std::string(200'000, 'a')), "text/plain");
    });
    server.start();
    DownloadRun download;

    download.run(server.url("/dunekit.exe"));

    EXPECT_TRUE(download.error_text().starts_with("Lesen: ")) << download.error_text();
    EXPECT_GT(download.error_text().size(), std::string("Lesen: ").size());
    EXPECT_FALSE(std::filesystem::exists(download.update_file()));
    EXPECT_FALSE(download.of("update-progress").empty()) << "bytes arrived before the drop";
    EXPECT_EQ(download.of("update-ready").size(), 0u);
}

TEST(Download, WhenEveryCandidateFailsTheSecondAttemptsTextIsReported) {
    // https with a 404, then the same address over http, where a TLS server cannot answer plain HTTP.
    TestServer server(TestServer::Tls::TrustedCertificate);
    server.routes().Get("/dunekit.exe",
                        [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.routes().Get("/dunekit.exe.minisig", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(signature_of("any"), "text/plain");
    });
    server.start();
    RefusedPort refused;
    struct Case {
        const char* name;
        std::string url;
        std::string must_contain;
        std::string must_not_contain;
    };
    const Case cases[] = {
        // The status is an answer: the twin's "no answer at all" does not hide it.
        {"https 404, then plain http without an answer", server.url("/dunekit.exe"),
         server.url("/dunekit.exe") + ": status code 404", "http://"},
        // Neither answered (not even the signature): the second attempt's reason.
        {"http refused, then https refused", refused.url("/dunekit.exe", "http"), "connect", "http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRun download;
        download.exe_dir.write("dunekit_update.exe", "stale file of an earlier run");

        download.run(c.url);

        const std::string text = download.error_text();
        EXPECT_TRUE(text.starts_with("Download: ")) << text;
        EXPECT_NE(text.find(c.must_contain), std::string::npos) << text;
        EXPECT_EQ(text.find(c.must_not_contain), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(download.update_file())) << "the stale file is deleted first";
        EXPECT_EQ(download.events.size(), 1u);
    }
}

TEST(Download, AFileOverHttpsFallsBackToHttpAndItsSignatureComesFromThere) {
    ReleaseServer release(release_body(50'000));
    release.serve_announced();
    release.serve_signature();
    release.start();
    DownloadRun download;

    download.run(release.url("https"));  // a plain server: TLS fails, plain HTTP answers

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    EXPECT_EQ(download.last().payload["manifest"]["download_url"], release.url("https"));
}

TEST(Download, CredentialsNeverTravelInClearNorReachThePage) {
    ReleaseServer release(release_body(50'000));
    std::atomic<int> with_credentials = 0;
    release.server.routes().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
        if (request.has_header("Authorization")) ++with_credentials;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    release.serve_announced();
    release.serve_signature();
    release.start();
    const std::string port = std::to_string(release.server.port());

    // Over https (which this plain server cannot speak) the address gets no plain-http second chance.
    DownloadRun over_https;
    over_https.run("https://nutzer:geheim@127.0.0.1:" + port + "/dunekit.exe");
    EXPECT_TRUE(over_https.error_text().starts_with("Download: ")) << over_https.error_text();
    EXPECT_EQ(with_credentials, 0) << "the credentials went out over plain http";

    // An address that says http itself is the publisher's choice; the page still never sees the password.
    DownloadRun over_http;
    over_http.run("http://nutzer:geheim@127.0.0.1:" + port + "/dunekit.exe");
    ASSERT_EQ(over_http.last().name, "update-ready") << over_http.last().payload.dump();
    EXPECT_EQ(over_http.last().payload["manifest"]["download_url"],
              "http://nutzer:***@127.0.0.1:" + port + "/dunekit.exe");
    for (const auto& event : over_https.events)
        EXPECT_EQ(event.payload.dump().find("geheim"), std::string::npos);
    for (const auto& event : over_http.events)
        EXPECT_EQ(event.payload.dump().find("geheim"), std::string::npos);

    // Error texts that quote the address mask it too.
    RefusedPort refused;
    DownloadRun refused_run;
    refused_run.run("http://nutzer:geheim@127.0.0.1:" + std::to_string(refused.port()) + "/dunekit.exe");
    EXPECT_EQ(refused_run.error_text().find("geheim"), std::string::npos) << refused_run.error_text();
}

TEST(Download, AFileBeyondTheSizeLimitIsAWriteErrorAndLeavesNoFile) {
    ReleaseServer release(release_body((1 << 20) + 1));
    release.serve_unannounced();
    release.serve_signature();
    release.start();
    DownloadRun download;
    download.settings.max_update_bytes = 1 << 20;

    download.run(release.url());

    EXPECT_EQ(download.error_text(), "Schreiben: Datei größer als 1 MiB");
    EXPECT_FALSE(std::filesystem::exists(download.update_file()));
}

// What a command of the system writes to its standard output; nothing when it cannot start or fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// gzip bytes of `size` zeros, made by the system's gzip: a small body that decodes to a large file.
std::string gzip_of_zeros(std::size_t size) {
    auto out = output_of("head -c " + std::to_string(size) + " /dev/zero | gzip -c -9");
    if (!out) throw std::runtime_error("gzip failed");
    return std::move(*out);
}

// One zstd frame of `body`, as the publisher's zstd writes it.
std::optional<std::string> zstd_frame_of(const std::string& body) {
    TempDir scratch;
    return output_of("zstd -q -c " + scratch.write("release", body).string());
}

// A gzip body decodes to whatever its sender wants: the size the manifest states for the release stops it
// there, not the 256 MiB of the update file's own limit.
TEST(Download, AGzipBodyIsStoppedWhereItPassesTheStatedSize) {
    const std::string bomb = gzip_of_zeros(64u << 20);
    ASSERT_LT(bomb.size(), 200'000u);
    const std::string signature = signature_of(std::string(300'000, '\0'));
    RawServer server([&](const std::string& request) {
        if (request.starts_with("GET /dunekit.exe.minisig "))
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n" +
                   signature;
        return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
               "\r\n\r\n" + bomb;
    });
    DownloadRun download;
    download.manifest_size = 300'000;

    download.run(server.url("/dunekit.exe"));

    EXPECT_EQ(download.error_text(), "Schreiben: Datei größer als angekündigt (300000 Bytes)");
    EXPECT_FALSE(std::filesystem::exists(download.update_file()));
    for (const auto& event : download.of("update-progress"))
        EXPECT_LE(event.payload["loaded"].get<std::uint64_t>(), 300'000u);
}

// A server that closes every connection before its answer's head: the same address (the release's
// signature, fetched first) is asked three times, then the other scheme; the page reads the second
// scheme's reason, the log has both.
TEST(Download, ABreakBeforeEveryHeadIsAskedAgainThenTheOtherSchemeAndBothReasonsAreLogged) {
    std::atomic<int> plain_requests{0};
    RawServer server([&](const std::string& request) {
        if (request.starts_with("GET ")) ++plain_requests;
        return std::string();
    });
    DownloadRun download;
    // The https twin meets a server that speaks no TLS: its wait is cut short.
    download.settings.limits.connect_timeout = 500ms;

    download.run(server.url("/dunekit.exe"));

    const std::string text = download.error_text();
    EXPECT_TRUE(text.starts_with("Download: ")) << text;
    EXPECT_EQ(text.find("Empty reply"), std::string::npos) << "not the first scheme's reason: " << text;
    EXPECT_EQ(plain_requests.load(), 3);
    ASSERT_EQ(download.log.size(), 3u);
    EXPECT_TRUE(
        download.log[0].starts_with("GET " + server.url("/dunekit.exe.minisig") + " failed: Empty reply"))
        << download.log[0];
    EXPECT_TRUE(download.log[1].starts_with("GET https://")) << download.log[1];
    EXPECT_NE(download.log[1].find(text.substr(10)), std::string::npos) << download.log[1];
    EXPECT_EQ(download.log[2], "download failed: " + text);
    EXPECT_FALSE(std::filesystem::exists(download.update_file()));
}

// The shipped program's limits, as the README promises them: the tests above set their own.
TEST(Download, TheShippedProgramStopsAt256MiBAndBelow1KiBPerSecondOverAMinute) {
    const DownloadSettings shipped = dunekit::update::default_download_settings();
    EXPECT_EQ(shipped.max_update_bytes, 256ull << 20);
    ASSERT_TRUE(shipped.limits.minimum_rate.has_value());
    EXPECT_EQ(shipped.limits.minimum_rate->bytes_per_second, 1024u);
    EXPECT_EQ(shipped.limits.minimum_rate->window, std::chrono::seconds(60));
    // A slow line is bounded by the rate alone, never by a total time.
    EXPECT_FALSE(shipped.limits.overall_timeout.has_value());
}

// Found out before the first request, with what the user can do.
TEST(Download, AnUpdateFileThatCannotBeCreatedIsATempFileErrorBeforeAnyRequest) {
    ReleaseServer release(release_body(50'000));
    release.serve_announced();
    release.serve_signature();
    std::atomic<int> asked{0};
    release.server.routes().set_logger(
        [&asked](const httplib::Request&, const httplib::Response&) { ++asked; });
    release.start();
    DownloadRun download;
    // A folder in the update file's place can neither be deleted as a file nor opened for writing.
    std::filesystem::create_directory(download.update_file());

    download.run(release.url());

    EXPECT_EQ(download.error_text(),
              "Temp-Datei: Is a directory. DuneKIT kann in seinem Ordner nicht schreiben: installieren Sie "
              "DuneKIT f\u00fcr Ihren Benutzer neu oder starten Sie es als der Benutzer, dem der Ordner "
              "geh\u00f6rt.");
    EXPECT_TRUE(std::filesystem::is_directory(download.update_file()));
    EXPECT_EQ(asked.load(), 0) << "the server was asked first";
}

TEST(Download, AnExecutableFolderThatIsNotTextFailsBeforeAnyRequest) {
    TestServer server;
    int requests = 0;
    server.routes().Get("/dunekit.exe", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content(release_body(5000), "application/octet-stream");
    });
    server.start();
    DownloadRun download;
    const auto folder = download.exe_dir.path() / "spiel\xff";
    std::filesystem::create_directory(folder);
    download.settings.executable_path = [&]() -> std::expected<std::filesystem::path, std::string> {
        return folder / "dunekit";
    };

    download.run(server.url("/dunekit.exe"));

    EXPECT_TRUE(download.error_text().starts_with("Programmordner nicht als Text darstellbar: "))
        << download.error_text();
    EXPECT_TRUE(json(download.error_text()).dump().find("\xef\xbf\xbd") != std::string::npos)
        << "the folder is shown with a replacement character";
    EXPECT_EQ(requests, 0);
}

TEST(Download, TheExecutablesPathDecidesWhereTheFileGoes) {
    struct Case {
        const char* name;
        std::expected<std::filesystem::path, std::string> executable;
        std::string error;
    };
    const Case cases[] = {
        {"no executable path", std::unexpected(std::string("No such file or directory")),
         "No such file or directory"},
        {"no folder", std::filesystem::path("dunekit"), "exe dir fehlt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRun download;
        download.settings.executable_path = [&] { return c.executable; };
        download.run("http://127.0.0.1:9/dunekit.exe");
        EXPECT_EQ(download.error_text(), c.error);
        EXPECT_EQ(download.events.size(), 1u);
    }
}

TEST(Download, OnlyAFileSignedWithTheBuiltInKeyForThisVersionIsReady) {
    const std::string body = release_body(20'000);
    std::string flipped = body;
    flipped[777] ^= 0x20;
    struct Case {
        const char* name;
        std::string served;
        std::optional<std::string> signature;  // nothing: no ".minisig" is served
        std::string expected;                  // empty: ready
        // A signature that cannot be had or read ends the job before the file moves.
        bool refused_before_the_file = false;
    };
    const Case cases[] = {
        {"prehashed form", body, signature_of(body), ""},
        // The legacy form would have to read the whole file into memory, and nothing signs the form.
        {"legacy form", body, signature_of(body, "version:0.2.0", SigningKey::Test, SignatureForm::Legacy),
         "Signatur ungültig"},
        {"blanks around the version", body, signature_of(body, " version:0.2.0\t"), ""},
        {"version among other tokens", body,
         signature_of(body, "timestamp:1700000000\tfile:dunekit version:0.2.0"), "Signatur ungültig"},
        {"two versions", body, signature_of(body, "version:0.2.0 version:0.3.0"), "Signatur ungültig"},
        {"one byte flipped", flipped, signature_of(body), "Signatur ungültig"},
        {"no signature file", body, std::nullopt, "Signatur fehlt", true},
        {"another key", body, signature_of(body, "version:0.2.0", SigningKey::Other), "Signatur ungültig"},
        {"an older release's signature", body, signature_of(body, "version:0.1.9"), "Signatur ungültig"},
        {"not a signature", body, std::string("untrusted comment: x\nhello\n"), "Signatur ungültig"},
        {"a signature file of megabytes", body, std::string(3 << 20, 'A'), "Signatur ungültig", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServer release(c.served, c.signature.value_or(""));
        release.serve_announced();
        if (c.signature) release.serve_signature();
        release.start();
        DownloadRun download;

        download.run(release.url());

        if (c.expected.empty()) {
            EXPECT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
            EXPECT_TRUE(download.verified);
            const auto progress = download.of("update-progress");
            EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                    [](const Event& e) { return e.payload["pct"] == 100; }),
                      2);
            continue;
        }
        EXPECT_EQ(download.error_text(), c.expected);
        EXPECT_FALSE(std::filesystem::exists(download.update_file())) << "nothing of a refused file remains";
        EXPECT_FALSE(download.verified);
        ASSERT_FALSE(download.log.empty());
        EXPECT_EQ(download.log.back(), "download failed: " + c.expected) << "every refusal is logged";
        const auto progress = download.of("update-progress");
        if (c.refused_before_the_file) {
            EXPECT_TRUE(progress.empty());
            continue;
        }
        // The body's own last event may say 100; the closing one with 100 comes only after the check.
        EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                [](const Event& e) { return e.payload["pct"] == 100; }),
                  1);
        EXPECT_TRUE(std::ranges::any_of(download.log, [](const std::string& line) {
            return line.starts_with("signature refused: ");
        })) << "the reason of the refusal";
    }
}

TEST(Download, AReleaseVerifiesWithAnyKeyOfTheSetThatThisInstallHasNotSeenRevoked) {
    const std::string body = release_body(20'000);
    const auto id_of = [](SigningKey key) {
        return dunekit::update::minisign::parse_public_key(dunekit::testing::public_key_line(key))
            .value()
            .key_id;
    };
    const std::string key_set = dunekit::testing::public_key_line(SigningKey::Test) + "," +
                                dunekit::testing::public_key_line(SigningKey::Backup);
    struct Case {
        const char* name;
        SigningKey signer;
        bool primary_revoked;
        std::string refusal;  // empty: ready
    };
    const Case cases[] = {
        {"the release key", SigningKey::Test, false, ""},
        {"the backup key", SigningKey::Backup, false, ""},
        {"the backup key after the release key was revoked", SigningKey::Backup, true, ""},
        {"the revoked release key", SigningKey::Test, true,
         "signature refused: signed with key 9AED54445A4FFD74, which is revoked; fetched again"},
        {"a key outside the set", SigningKey::Other, false,
         "signature refused: signed with key 2EEC8EEB9C28D6DC, which this program does not trust; fetched "
         "again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServer release(body, signature_of(body, "version:0.2.0", c.signer));
        release.serve_announced();
        release.serve_signature();
        release.start();
        DownloadRun download;
        download.settings.public_key = key_set;
        if (c.primary_revoked) {
            ASSERT_TRUE(dunekit::update::keep_revoked_keys(download.exe_dir.path(),
                                                           std::vector{id_of(SigningKey::Test)}));
        }

        download.run(release.url());

        if (c.refusal.empty()) {
            ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
            ASSERT_TRUE(download.verified);
            EXPECT_TRUE(dunekit::update::recheck_update(*download.verified, key_set));
            // A revocation seen between the download and the swap still stops it.
            ASSERT_TRUE(
                dunekit::update::keep_revoked_keys(download.exe_dir.path(), std::vector{id_of(c.signer)}));
            EXPECT_FALSE(dunekit::update::recheck_update(*download.verified, key_set));
            continue;
        }
        EXPECT_EQ(download.error_text(), "Signatur ungültig");
        EXPECT_THAT(download.log, ::testing::Contains(c.refusal));
        EXPECT_FALSE(std::filesystem::exists(download.update_file()));
    }
}

namespace {

// Limits the size of every file this process writes, as a nearly full disk would; writes beyond it fail
// with EFBIG instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t saved_signal_{};
};

}  // namespace

TEST(Download, FaultsEndInTheirErrorWithNoPartialFileLeft) {
    TestServer server;
    Gate release_stall;
    const std::string signature = signature_of("a release");
    server.routes().Get(R"(/.*\.minisig)", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(signature, "text/plain");
    });
    server.routes().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100'000, "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) release_stall.wait(10s);  // silent mid-body
                                          sink.write(std::string(20'000, 's').data(), 20'000);
                                          return true;
                                      });
    });
    server.routes().Get(R"(/loop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect("/loop/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    server.routes().Get("/endless", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](std::size_t, httplib::DataSink& sink) {
                                                  sink.write(std::string(65'536, 'e').data(), 65'536);
                                                  return true;
                                              });
    });
    server.routes().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(release_body(2'000'000), "application/octet-stream");
    });
    server.start();
    // Sends the head and part of the body, then resets the connection.
    RawServer resetting(
        [&](const std::string& request) {
            if (request.starts_with("GET /dunekit.exe.minisig "))
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n" +
                       signature;
            return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30'000, 'r');
        },
        /*reset=*/true);

    struct Case {
        const char* name;
        std::string url;
        std::string error_prefix;
        std::string error_detail;
        std::optional<rlim_t> file_size_limit;
    };
    const Case cases[] = {
        {"server silent mid-body", server.url("/stall"), "Lesen: ", "read timed out", std::nullopt},
        {"connection reset", resetting.url("/dunekit.exe"), "Lesen: ", "reset", std::nullopt},
        // Redirects are an answer: the twin that gives none (https on a plain server) does not hide them.
        {"redirect loop", server.url("/loop/0", "https"), "Download: ", "too many redirects", std::nullopt},
        {"disk full", server.url("/big"), "Schreiben: ", "File too large", 500'000},
        {"a body that never ends, until the disk is full", server.url("/endless"),
         "Schreiben: ", "File too large", 3'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRun download;
        download.settings.limits.stall_timeout = 700ms;  // instead of 120 s
        {
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit) limit.emplace(*c.file_size_limit);
            download.run(c.url);
        }
        const std::string text = download.error_text();
        EXPECT_TRUE(text.starts_with(c.error_prefix)) << text;
        EXPECT_GT(text.size(), c.error_prefix.size()) << "the cause is named";
        EXPECT_NE(text.find(c.error_detail), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(download.update_file())) << "no partial file";
        EXPECT_FALSE(download.verified);
    }
    release_stall.open();
}

// Resuming where nginx cannot show it: answers that do not continue the file, bodies without a validator
// that could guard the rest, and a line that keeps breaking. Each request is noted with its Range header.
TEST(Download, ABrokenBodyIsResumedOnlyWhenTheAnswerProvablyContinuesIt) {
    const std::string body = release_body(200'000);
    enum class Rest { WrongOffset, OtherLength, BreaksAgain, Completes };
    struct Case {
        const char* name;
        std::string validator;       // the first answer's validator header, "" for none
        std::string rest_validator;  // that of a 206 answer
        Rest rest;
        bool ready;
        std::vector<std::string> ranges;  // of the requests made, "" for none
        std::string if_range;             // the If-Range of the range request, when one is made
    };
    const std::string resume_at = "bytes=100000-";
    const std::string etag = "ETag: \"v1\"";
    const std::string modified = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT";
    const std::string modified_later = "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT";
    const Case cases[] = {
        // The range answer starts elsewhere: the whole file is asked for, without a range, and read anew.
        {"a 206 from another offset", etag, etag, Rest::WrongOffset, true, {"", resume_at, ""}, "\"v1\""},
        {"a 206 of a file of another length",
         etag,
         etag,
         Rest::OtherLength,
         true,
         {"", resume_at, ""},
         "\"v1\""},
        // A server or cache that ignores If-Range answers the range of a changed file: the 206 must name
        // the validator the range was asked with.
        {"a 206 naming another Last-Modified",
         modified,
         modified_later,
         Rest::Completes,
         true,
         {"", resume_at, ""},
         modified.substr(15)},
        {"a 206 naming no Last-Modified",
         modified,
         "",
         Rest::Completes,
         true,
         {"", resume_at, ""},
         modified.substr(15)},
        {"a 206 naming another ETag",
         etag,
         "ETag: \"v2\"",
         Rest::Completes,
         true,
         {"", resume_at, ""},
         "\"v1\""},
        {"Last-Modified alone guards the rest",
         modified,
         modified,
         Rest::Completes,
         true,
         {"", resume_at},
         modified.substr(15)},
        // Nothing proves a range answer would continue these bytes: the whole file again.
        {"a weak validator promises no same bytes",
         "ETag: W/\"v1\"",
         "",
         Rest::BreaksAgain,
         true,
         {"", ""},
         ""},
        {"no validator", "", "", Rest::BreaksAgain, true, {"", ""}, ""},
        // Two requests for the rest at most, however often the line breaks.
        {"a line that keeps breaking",
         etag,
         etag,
         Rest::BreaksAgain,
         false,
         {"", resume_at, "bytes=130000-"},
         "\"v1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string signature = signature_of(body);
        std::vector<std::string> ranges;
        std::vector<std::string> if_ranges;
        std::mutex mutex;
        RawServer server([&](const std::string& request) -> std::string {
            if (request.starts_with("GET /dunekit.exe.minisig "))
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n" +
                       signature;
            const auto header = [&](const std::string& name) -> std::string {
                const auto at = request.find("\r\n" + name + ": ");
                if (at == std::string::npos) return "";
                const auto from = at + name.size() + 4;
                return request.substr(from, request.find("\r\n", from) - from);
            };
            const std::string range = header("Range");
            const std::lock_guard lock(mutex);
            ranges.push_back(range);
            if (!range.empty()) if_ranges.push_back(header("If-Range"));
            const std::string& validator = range.empty() ? c.validator : c.rest_validator;
            const std::string validator_line = validator.empty() ? "" : validator + "\r\n";
            if (!range.empty() && c.rest == Rest::WrongOffset)
                return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999/200000\r\n"
                       "Content-Length: 100000\r\n" +
                       validator_line + "\r\n" + body.substr(0, 100'000);
            if (!range.empty() && c.rest == Rest::OtherLength)
                return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100000-209999/210000\r\n"
                       "Content-Length: 110000\r\n" +
                       validator_line + "\r\n" + body.substr(100'000) + std::string(10'000, 'x');
            // Every answer breaks off 30,000 bytes after where it started (the first at 100,000), unless it
            // is a plain request after a refused range.
            const bool whole =
                (range.empty() && ranges.size() > 1) || (!range.empty() && c.rest == Rest::Completes);
            const std::size_t start = range.empty() ? 0 : std::stoul(range.substr(6));
            const std::size_t end =
                whole ? body.size() : std::min(body.size(), start + (start == 0 ? 100'000 : 30'000));
            const std::string status = range.empty() ? "200 OK\r\n"
                                                     : "206 Partial Content\r\nContent-Range: bytes " +
                                                           std::to_string(start) + "-199999/200000\r\n";
            return "HTTP/1.1 " + status + "Content-Length: " + std::to_string(body.size() - start) + "\r\n" +
                   validator_line + "\r\n" + body.substr(start, end - start);
        });
        DownloadRun download;
        download.run(server.url("/dunekit.exe"));

        EXPECT_EQ(download.last().name, c.ready ? "update-ready" : "update-error")
            << download.last().payload.dump();
        if (c.ready) {
            EXPECT_TRUE(dunekit::testing::read_whole(download.update_file()) == body)
                << "the file as published";
        } else {
            EXPECT_TRUE(download.error_text().starts_with("Lesen: ")) << download.error_text();
            EXPECT_FALSE(std::filesystem::exists(download.update_file()));
        }
        EXPECT_EQ(ranges, c.ranges);
        if (!c.if_range.empty()) {
            EXPECT_EQ(if_ranges, std::vector<std::string>(if_ranges.size(), c.if_range));
        }
        // The bar never goes back.
        std::uint64_t loaded = 0;
        for (const auto& event : download.of("update-progress")) {
            EXPECT_GE(event.payload["loaded"].get<std::uint64_t>(), loaded);
            loaded = event.payload["loaded"].get<std::uint64_t>();
        }
    }
}

// An HTTP/1.0 answer announces no length and ends where the connection ends: a cut there looks like the
// end of the file, and only the size the manifest states shows it. The short file is continued where a
// validator guards the rest, read again where none does, and the bar counts against the stated size.
TEST(Download, AnAnswerWithoutALengthThatEndsShortOfTheStatedSizeIsAskedAgain) {
    const std::string body = release_body(200'000);
    const std::string signature = signature_of(body);
    struct Case {
        const char* name;
        std::string validator;            // header line of every answer, "" for none
        std::vector<std::string> ranges;  // of the requests for the file
    };
    const Case cases[] = {
        {"an ETag: the rest is asked for", "ETag: \"v1\"\r\n", {"", "bytes=80000-"}},
        {"no validator: read again from the start", "", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ranges;
        std::mutex mutex;
        RawServer server([&](const std::string& request) -> std::string {
            if (request.starts_with("GET /dunekit.exe.minisig "))
                return "HTTP/1.0 200 OK\r\n\r\n" + signature;
            const auto at = request.find("\r\nRange: bytes=");
            const std::size_t from =
                at == std::string::npos
                    ? 0
                    : std::stoul(request.substr(at + 15, request.find('-', at) - at - 15));
            const std::lock_guard lock(mutex);
            ranges.push_back(at == std::string::npos ? "" : "bytes=" + std::to_string(from) + "-");
            // The first answer is cut at 40 %; the connection's end is all the client sees of it.
            const std::size_t end = ranges.size() == 1 ? 80'000 : body.size();
            const std::string status = from == 0 ? "200 OK\r\n"
                                                 : "206 Partial Content\r\nContent-Range: bytes " +
                                                       std::to_string(from) + "-199999/200000\r\n";
            return "HTTP/1.0 " + status + c.validator + "\r\n" + body.substr(from, end - from);
        });
        DownloadRun download;
        download.manifest_size = body.size();

        download.run(server.url("/dunekit.exe"));

        ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
        EXPECT_TRUE(dunekit::testing::read_whole(download.update_file()) == body);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_NE(std::ranges::find(download.log, "GET " + server.url("/dunekit.exe") +
                                                      " ended short: 80000 bytes, 200000 announced"),
                  download.log.end())
            << ::testing::PrintToString(download.log);
        const auto progress = download.of("update-progress");
        ASSERT_FALSE(progress.empty());
        for (const auto& event : progress) EXPECT_EQ(event.payload["total"], 200'000) << "the stated size";
    }
}

// An https port that never answers (here: a plain server that waits for a request line a TLS client never
// sends) costs its connect limit once per update: the file after the signature is asked over plain http
// first, where the signature came from.
TEST(Download, TheSchemeThatAnsweredIsAskedFirstForEveryLaterFile) {
    const std::string body = release_body(50'000);
    const std::string signature = signature_of(body);
    std::atomic<int> silent_connections{0};
    std::vector<std::string> requested;
    std::mutex mutex;
    RawServer server([&](const std::string& request) -> std::string {
        if (!request.starts_with("GET ")) {
            ++silent_connections;  // a TLS handshake, which this server leaves unanswered until it gives up
            return "";
        }
        const std::lock_guard lock(mutex);
        requested.push_back(request.substr(4, request.find(' ', 4) - 4));
        if (request.starts_with("GET /dunekit.exe.minisig "))
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n" +
                   signature;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    });
    DownloadRun download;
    download.settings.limits.connect_timeout = 500ms;
    download.settings.signature_limits.connect_timeout = 500ms;

    download.run("https://" + server.url("/dunekit.exe").substr(7));

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    EXPECT_EQ(silent_connections.load(), 1) << "the https port was waited for once";
    EXPECT_EQ(requested, (std::vector<std::string>{"/dunekit.exe.minisig", "/dunekit.exe"}));
}

// The manifest's mirrors hold copies of the site: a file its own address gives up on (no answer, a refusing
// status) is asked at each mirror in turn with the same rest of the address; a mirror behind the release
// (its signature names another one) is passed over; and since the signature decides, a mirror needs no
// trust: its bytes pass the same check.
TEST(Download, AFileItsOwnAddressGivesUpOnComesFromTheNextMirror) {
    const std::string body = release_body(40'000);
    const std::string older = release_body(30'000);
    enum class Kind { Dead, NotFound, Good, Behind, Tampered };
    struct Case {
        const char* name;
        Kind own;
        std::vector<Kind> mirrors;
        std::string end;   // "update-ready", or the error text
        std::string line;  // what a line of the log must hold, if anything
    };
    const Case cases[] = {
        {"a dead first address", Kind::Dead, {Kind::Good}, "update-ready", "mirror 1 served "},
        {"the release not yet at its own address (404)",
         Kind::NotFound,
         {Kind::Good},
         "update-ready",
         "mirror 1 served "},
        {"a dead first mirror", Kind::NotFound, {Kind::Dead, Kind::Good}, "update-ready", "mirror 2 served "},
        {"a mirror behind the release",
         Kind::Dead,
         {Kind::Behind, Kind::Good},
         "update-ready",
         "signature of mirror 1 passed over: it names another release"},
        {"its own address answers: no mirror asked", Kind::Good, {Kind::Good}, "update-ready", ""},
        {"nobody has it: its own address's status is told",
         Kind::NotFound,
         {Kind::Dead},
         "Signatur fehlt",
         "status code 404"},
        {"a mirror's changed bytes are refused",
         Kind::Dead,
         {Kind::Tampered},
         "Signatur ungültig",
         "signature refused: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ReleaseServer>> servers;
        std::vector<std::unique_ptr<RefusedPort>> dead;
        std::vector<std::unique_ptr<std::atomic<int>>> requests;
        // The base address of a server of that kind; its requests are counted.
        const auto base_of = [&](Kind kind) -> std::string {
            if (kind == Kind::Dead) {
                dead.push_back(std::make_unique<RefusedPort>());
                requests.push_back(std::make_unique<std::atomic<int>>(0));
                return dead.back()->url("/");
            }
            std::unique_ptr<ReleaseServer> server;
            if (kind == Kind::Behind)
                server = std::make_unique<ReleaseServer>(older, signature_of(older, "version:0.1.9"));
            else if (kind == Kind::Tampered)
                server = std::make_unique<ReleaseServer>(older, signature_of(body));
            else
                server = std::make_unique<ReleaseServer>(body);
            requests.push_back(std::make_unique<std::atomic<int>>(0));
            server->server.routes().set_logger(
                [count = requests.back().get()](const httplib::Request&, const httplib::Response&) {
                    ++*count;
                });
            if (kind != Kind::NotFound) {
                server->serve_announced();
                server->serve_signature();
            }
            server->start();
            servers.push_back(std::move(server));
            return servers.back()->server.url("/");
        };
        const std::string own = base_of(c.own) + "dunekit.exe";
        DownloadRun download;
        download.mirrors.clear();
        for (const Kind mirror : c.mirrors) download.mirrors.push_back(base_of(mirror));

        download.run(own);

        if (c.end == "update-ready") {
            EXPECT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
            EXPECT_TRUE(std::filesystem::exists(download.update_file()) &&
                        dunekit::testing::read_whole(download.update_file()) == body);
        } else {
            EXPECT_EQ(download.error_text(), c.end);
            EXPECT_FALSE(std::filesystem::exists(download.update_file()));
        }
        if (!c.line.empty()) {
            EXPECT_THAT(download.log, ::testing::Contains(::testing::HasSubstr(c.line)))
                << ::testing::PrintToString(download.log);
        }
        if (c.own == Kind::Good) {
            EXPECT_EQ(requests[1]->load(), 0) << "the mirror";
            EXPECT_TRUE(download.log.empty()) << ::testing::PrintToString(download.log);
        }
    }
}

// The compressed file (and a patch alike) comes from a mirror as the executable does: the way with the
// fewest bytes is kept although its own address is dead.
TEST(Download, TheCompressedFileComesFromAMirrorToo) {
    const std::string body = release_body(40'000);
    const std::string signature = signature_of(body);
    const auto compressed_body = zstd_frame_of(body);
    ASSERT_TRUE(compressed_body.has_value());
    const std::string& frame = *compressed_body;
    std::vector<std::string> targets;
    std::mutex mutex;
    RawServer mirror([&](const std::string& request) -> std::string {
        const std::string target = request.substr(4, request.find(' ', 4) - 4);
        {
            const std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        const std::string* served = target == "/copy/dunekit.exe.minisig" ? &signature
                                    : target == "/copy/dunekit.exe"       ? &body
                                    : target == "/copy/dunekit.exe.zst"   ? &frame
                                                                          : nullptr;
        if (served == nullptr) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(served->size()) + "\r\n\r\n" + *served;
    });
    RefusedPort own;
    DownloadRun download;
    download.mirrors = {mirror.url("/copy/")};
    download.compressed =
        dunekit::update::CompressedRelease{.url = own.url("/dunekit.exe.zst"), .size = frame.size()};

    download.run(own.url("/dunekit.exe"));

    ASSERT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
    EXPECT_TRUE(dunekit::testing::read_whole(download.update_file()) == body);
    EXPECT_EQ(targets, (std::vector<std::string>{"/copy/dunekit.exe.minisig", "/copy/dunekit.exe.zst"}));
    EXPECT_THAT(download.log, ::testing::Contains("mirror 1 served " + mirror.url("/copy/dunekit.exe.zst")));
}

// The signature file is asked again after a break just as the file is: twice at most.
TEST(Download, ABrokenSignatureFileIsAskedAgainTwiceAtMost) {
    const std::string body = release_body(4096);
    const std::string signature = signature_of(body);
    for (const int breaks : {2, 3}) {
        SCOPED_TRACE(std::to_string(breaks) + " broken answers");
        std::atomic<int> signature_requests{0};
        RawServer server([&](const std::string& request) -> std::string {
            if (!request.starts_with("GET /dunekit.exe.minisig "))
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                       body;
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(signature.size()) + "\r\n\r\n";
            // A broken answer: its head, then half the signature, then the connection ends.
            if (++signature_requests <= breaks) return head + signature.substr(0, signature.size() / 2);
            return head + signature;
        });
        DownloadRun download;

        download.run(server.url("/dunekit.exe"));

        if (breaks == 2) {
            EXPECT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
        } else {
            EXPECT_EQ(download.last().name, "update-error");
            EXPECT_FALSE(std::filesystem::exists(download.update_file()));
        }
        EXPECT_EQ(signature_requests.load(), 3) << "the first request and two more";
    }
}

// A static server or CDN serves the file of the path whatever the query says: the signature is the file
// of its path with ".minisig", asked with the same query; for a release fetched compressed too.
TEST(Download, TheSignatureOfAnAddressWithAQueryIsTheFileOfItsPath) {
    const std::string body = release_body(4096);
    const std::string signature = signature_of(body);
    const auto compressed_body = zstd_frame_of(body);
    ASSERT_TRUE(compressed_body.has_value());
    const std::string& frame = *compressed_body;
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "whole");
        std::vector<std::string> targets;
        std::mutex mutex;
        RawServer server([&](const std::string& request) -> std::string {
            const std::string target = request.substr(4, request.find(' ', 4) - 4);
            {
                const std::lock_guard lock(mutex);
                targets.push_back(target);
            }
            const std::string path = target.substr(0, target.find('?'));
            const std::string* served = path == "/dunekit.exe.minisig" ? &signature
                                        : path == "/dunekit.exe"       ? &body
                                        : path == "/dunekit.exe.zst"   ? &frame
                                                                       : nullptr;
            if (served == nullptr) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(served->size()) + "\r\n\r\n" +
                   *served;
        });
        DownloadRun download;
        if (compressed)
            download.compressed = dunekit::update::CompressedRelease{
                .url = server.url("/dunekit.exe.zst?token=abc"), .size = frame.size()};

        download.run(server.url("/dunekit.exe?token=abc#part"));

        EXPECT_EQ(download.last().name, "update-ready") << download.last().payload.dump();
        EXPECT_TRUE(dunekit::testing::read_whole(download.update_file()) == body);
        // The signature comes first, with its file's query on its own path.
        const std::string file = compressed ? "/dunekit.exe.zst?token=abc" : "/dunekit.exe?token=abc";
        EXPECT_EQ(targets, (std::vector<std::string>{"/dunekit.exe.minisig?token=abc", file}));
        EXPECT_TRUE(download.log.empty()) << ::testing::PrintToString(download.log);
    }
}
