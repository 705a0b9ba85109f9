#include "update/fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "build_config.hpp"
#include "relay_proxy.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "update/candidates.hpp"
#include "update/patch.hpp"
#include "update/revoked_keys.hpp"
#include "update_log_file.hpp"

using dunekit::testing::Gate;
using dunekit::testing::manifest_comment;
using dunekit::testing::RefusedPort;
using dunekit::testing::RelayProxy;
using dunekit::testing::sign_bytes;
using dunekit::testing::SigningKey;
using dunekit::testing::TempDir;
using dunekit::testing::TestServer;
using dunekit::update::fetch_manifest;
using dunekit::update::ManifestFetchSettings;
using dunekit::update::ManifestTrust;
using dunekit::update::sha256_hex;
using dunekit::update::UpdateManifest;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The local clock of every fetch here, and the time the manifests are published at.
constexpr long long kNow = 1765800000;

struct Fetched {
    std::optional<UpdateManifest> manifest;
    std::vector<std::string> log;
};

// Fetches trusting `key_set`, keeping the newest publishing time and the revoked keys in `records`.
Fetched fetch_trusting(const std::string& url, const TempDir& records, const std::string& key_set,
                       const ManifestFetchSettings& settings = {}) {
    const ManifestTrust trust{
        .public_key = key_set,
        .channel = dunekit::UPDATE_CHANNEL,
        .record_folder = records.path(),
        .now = std::chrono::sys_seconds(std::chrono::seconds(kNow)),
    };
    dunekit::testing::clear_update_log();
    auto manifest = fetch_manifest(url, trust, settings);
    return {std::move(manifest), dunekit::testing::read_update_log()};
}

// Fetches with the test key, keeping the newest publishing time in `records` (a fresh folder when none).
Fetched fetch(const std::string& url, const TempDir& records, const ManifestFetchSettings& settings = {}) {
    return fetch_trusting(url, records, dunekit::testing::public_key_line(), settings);
}

Fetched fetch(const std::string& url) {
    const TempDir records;
    return fetch(url, records);
}

UpdateManifest manifest(std::string version, std::string date = "", std::vector<std::string> notes = {},
                        std::string download_url = "") {
    if (download_url.empty())
        download_url = std::string(dunekit::UPDATE_CHANNEL_URL) + "/version/" + version + "/" +
                       dunekit::kReleaseFileName;
    return UpdateManifest{std::move(version), std::move(date), std::move(notes), std::move(download_url)};
}

std::string signed_now(std::string_view body) {
    return sign_bytes(body, manifest_comment(kNow, dunekit::UPDATE_CHANNEL));
}

void serve_text(TestServer& server, const std::string& path, std::string body,
                std::string type = "application/json") {
    server.routes().Get(path, [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                               httplib::Response& response) {
        response.set_content(body, type);
    });
}

// The body at `path` and the signature given at `path` + ".minisig" (a publisher's, made now, by default).
void serve_signed(TestServer& server, const std::string& path, const std::string& body,
                  std::optional<std::string> signature = std::nullopt,
                  std::string type = "application/json") {
    serve_text(server, path + ".minisig", signature ? *signature : signed_now(body), "text/plain");
    serve_text(server, path, body, std::move(type));
}

using Lines = std::vector<::testing::Matcher<std::string>>;

// The log lines of a signature fetched and accepted after the "body_len" line.
Lines signature_accepted(const std::string& url) {
    return {"GET " + url + ".minisig", "manifest signed published=" + std::to_string(kNow)};
}

std::string key_id_of(SigningKey key) {
    return dunekit::update::minisign::key_id_text(
        dunekit::update::minisign::parse_public_key(dunekit::testing::public_key_line(key)).value().key_id);
}

std::string other_key_id() {
    return key_id_of(SigningKey::Other);
}

Lines concat(Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

}  // namespace

TEST(FetchManifest, AnHttpAddressGetsAnHttpsSecondChance) {
    TestServer server(TestServer::Tls::TrustedCertificate);  // plain HTTP to it fails, HTTPS answers
    serve_signed(server, "/update/load/lastversion", R"({"version":"0.2.0"})");
    server.start();
    const std::string url = server.url("/update/load/lastversion");

    const auto fetched = fetch(server.url("/update/load/lastversion", "http"));

    // A connection that ends before a head is a break, asked again twice before the other scheme.
    const std::string plain = "GET " + server.url("/update/load/lastversion", "http");
    EXPECT_THAT(fetched.log,
                ElementsAreArray(concat(
                    {plain, StartsWith("GET err: "), plain, StartsWith("GET err: "), plain,
                     StartsWith("GET err: "), "GET " + url, R"(body_len=19 head="{\"version\":\"0.2.0\"}")"},
                    signature_accepted(url))));
    EXPECT_EQ(fetched.manifest, manifest("0.2.0"));
}

TEST(FetchManifest, AnHttpsAddressFallsBackToPlainHttpWhereOnlyTheSignatureDecides) {
    // A network that breaks TLS: the same address over plain HTTP is the second chance. What it serves is
    // read only when the publisher signed it.
    struct Case {
        const char* name;
        std::string body;
        std::function<std::string(const std::string&)> signature;
        std::optional<UpdateManifest> result;
        std::string verdict;  // the line after the signature's "GET"
    };
    const Case cases[] = {
        {"signed by the publisher", R"({"version":"0.2.0","notes":["Echt"]})", signed_now,
         manifest("0.2.0", "", {"Echt"}), "manifest signed published=" + std::to_string(kNow)},
        {"forged notes beside the publisher's signature", R"({"version":"0.2.0","notes":["Gefälscht"]})",
         [](const std::string&) { return signed_now(R"({"version":"0.2.0","notes":["Echt"]})"); },
         std::nullopt, "manifest signature refused: signature does not match the file"},
        {"signed by someone else", R"({"version":"0.2.0","notes":["Gefälscht"]})",
         [](const std::string& body) {
             return sign_bytes(body, manifest_comment(kNow, dunekit::UPDATE_CHANNEL), SigningKey::Other);
         },
         std::nullopt,
         "manifest signature refused: signed with key " + other_key_id() +
             ", which this program does not trust"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;  // plain HTTP only: the https address fails at the TLS handshake
        serve_signed(server, "/m", c.body, c.signature(c.body));
        server.start();

        const auto fetched = fetch(server.url("/m", "https"));

        ASSERT_EQ(fetched.log.size(), 6u) << ::testing::PrintToString(fetched.log);
        EXPECT_EQ(fetched.log[0], "GET " + server.url("/m", "https"));
        EXPECT_THAT(fetched.log[1], StartsWith("GET err: "));
        EXPECT_EQ(fetched.log[2], "GET " + server.url("/m"));
        EXPECT_THAT(fetched.log[3], StartsWith("body_len="));
        EXPECT_EQ(fetched.log[4], "GET " + server.url("/m.minisig"));
        EXPECT_EQ(fetched.log[5], c.verdict);
        EXPECT_EQ(fetched.manifest, c.result);
    }
}

TEST(FetchManifest, AnHttpsAddressWithCredentialsNeverFallsBackToPlainHttp) {
    TestServer server;  // would answer over plain HTTP on the same port
    serve_signed(server, "/m", R"({"version":"0.2.0"})");
    server.start();
    const std::string url = "https://nutzer:geheim@127.0.0.1:" + std::to_string(server.port()) + "/m";

    const auto fetched = fetch(url);

    EXPECT_THAT(fetched.log, ElementsAre(StartsWith("GET https://nutzer:***@"), StartsWith("GET err: ")));
    EXPECT_FALSE(fetched.manifest);
}

TEST(FetchManifest, ARedirectFromHttpsToPlainHttpIsFollowedAndTheSignatureDecides) {
    TestServer plain;
    const std::string genuine = R"({"version":"0.2.0","notes":["Echt"]})";
    const std::string forged = R"({"version":"0.2.0","notes":["Gefälscht"]})";
    serve_signed(plain, "/genuine", genuine);
    serve_signed(plain, "/forged", forged, signed_now(genuine));
    serve_text(plain, "/unsigned", genuine);
    plain.start();
    TestServer secure(TestServer::Tls::TrustedCertificate);
    secure.routes().Get(R"(/to(/.*))", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(plain.url(request.matches[1].str()), 302);
    });
    secure.start();

    const auto accepted = fetch(secure.url("/to/genuine"));
    EXPECT_THAT(accepted.log,
                ElementsAreArray(concat({"GET " + secure.url("/to/genuine"), StartsWith("body_len=")},
                                        signature_accepted(secure.url("/to/genuine")))));
    EXPECT_EQ(accepted.manifest, manifest("0.2.0", "", {"Echt"}));

    const auto refused = fetch(secure.url("/to/forged"));
    ASSERT_GE(refused.log.size(), 4u) << ::testing::PrintToString(refused.log);
    EXPECT_EQ(refused.log[3], "manifest signature refused: signature does not match the file");
    EXPECT_FALSE(refused.manifest);

    const auto unsigned_answer = fetch(secure.url("/to/unsigned"));
    ASSERT_GE(unsigned_answer.log.size(), 4u) << ::testing::PrintToString(unsigned_answer.log);
    EXPECT_EQ(unsigned_answer.log[3], "GET err: " + plain.url("/unsigned.minisig") +
                                          ": status code 404 (redirected from " +
                                          secure.url("/to/unsigned.minisig") + ")");
    EXPECT_FALSE(unsigned_answer.manifest);
}

TEST(FetchManifest, TheDefaultHttpsAddressReadsAServerOnPlainHttpOnlyWhenSigned) {
    // The default ports 443 and 80 are the one way to give the two schemes of one address different
    // servers.
    if (!dunekit::testing::nothing_listens_on(443)) GTEST_SKIP() << "something listens on port 443";
    TestServer server(TestServer::Tls::Off, 80);
    if (!server.bound()) GTEST_SKIP() << "port 80 on 127.0.0.1 is not available";
    serve_signed(server, "/update/load/lastversion", "0.3", signed_now("0.2"), "text/plain");
    serve_signed(server, "/signed", "0.3", std::nullopt, "text/plain");
    server.start();

    const auto forged = fetch("https://127.0.0.1/update/load/lastversion");
    EXPECT_THAT(forged.log,
                ElementsAre("GET https://127.0.0.1/update/load/lastversion", StartsWith("GET err: "),
                            "GET http://127.0.0.1/update/load/lastversion", R"(body_len=3 head="0.3")",
                            "GET http://127.0.0.1/update/load/lastversion.minisig",
                            "manifest signature refused: signature does not match the file"));
    EXPECT_FALSE(forged.manifest);

    const auto genuine = fetch("https://127.0.0.1/signed");
    EXPECT_EQ(genuine.manifest, manifest("0.3"));
}

TEST(FetchManifest, NotFoundOnBothCandidatesNamesAddressAndStatus) {
    TestServer https_server(TestServer::Tls::TrustedCertificate, 443);
    TestServer http_server(TestServer::Tls::Off, 80);
    if (!https_server.bound() || !http_server.bound())
        GTEST_SKIP() << "ports 80 and 443 on 127.0.0.1 are not available";
    https_server.start();
    http_server.start();

    const auto fetched = fetch("http://127.0.0.1/update/load/lastversion");

    EXPECT_THAT(fetched.log,
                ElementsAre("GET http://127.0.0.1/update/load/lastversion",
                            "GET err: http://127.0.0.1/update/load/lastversion: status code 404",
                            "GET https://127.0.0.1/update/load/lastversion",
                            "GET err: https://127.0.0.1/update/load/lastversion: status code 404"));
    EXPECT_FALSE(fetched.manifest);
}

TEST(FetchManifest, SucceedsOverHttpsWithAServerTheProgramTrusts) {
    TestServer server(TestServer::Tls::TrustedCertificate);
    serve_signed(
        server, "/m",
        R"({"version":"1.0.0","date":"2024-10-07","notes":["Neu"],"download_url":"https://x/d.exe"})");
    server.start();

    const auto fetched = fetch(server.url("/m"));

    EXPECT_THAT(fetched.log,
                ElementsAreArray(concat({"GET " + server.url("/m"), StartsWith("body_len=88 head=")},
                                        signature_accepted(server.url("/m")))));
    EXPECT_EQ(fetched.manifest, manifest("1.0.0", "2024-10-07", {"Neu"}, "https://x/d.exe"));
}

TEST(FetchManifest, OnlyASignatureOfThePublisherForThisProductAndChannelIsRead) {
    const std::string body = R"({"version":"0.2.0","notes":["Neu"]})";
    const std::string channel = dunekit::UPDATE_CHANNEL;
    const std::string other_channel = channel == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";
    const std::string good = signed_now(body);
    const std::string refused = "manifest signature refused: ";
    struct Case {
        const char* name;
        std::string served;                    // the manifest's bytes
        std::optional<std::string> signature;  // nothing: 404
        std::string verdict;                   // the line after the signature's "GET" (or its failure)
    };
    const Case cases[] = {
        {"good", body, good, "manifest signed published=" + std::to_string(kNow)},
        {"one byte changed", R"({"version":"0.3.0","notes":["Neu"]})", good,
         refused + "signature does not match the file"},
        {"white space added", body + "\n", good, refused + "signature does not match the file"},
        {"signed by another key", body, sign_bytes(body, manifest_comment(kNow, channel), SigningKey::Other),
         refused + "signed with key " + other_key_id() + ", which this program does not trust"},
        {"another product", body, sign_bytes(body, manifest_comment(kNow, channel, "otherkit")),
         refused + "signed for another product"},
        {"another channel", body, sign_bytes(body, manifest_comment(kNow, other_channel)),
         refused + "signed for another channel"},
        {"a release's comment", body, sign_bytes(body, "version:0.2.0"),
         refused + "trusted comment is not a manifest's"},
        {"no publishing time", body, sign_bytes(body, "manifest dunekit " + channel),
         refused + "trusted comment is not \"manifest <product> <channel> <time>\""},
        {"legacy form", body,
         sign_bytes(body, manifest_comment(kNow, channel), SigningKey::Test,
                    dunekit::testing::SignatureForm::Legacy),
         refused + "legacy signatures are not accepted"},
        {"the comment changed after signing", body,
         [&] {
             std::string changed = good;
             const auto at = changed.find(std::to_string(kNow));
             changed.replace(at, std::to_string(kNow).size(), std::to_string(kNow + 1));
             return changed;
         }(),
         refused + "trusted comment does not match its signature"},
        {"truncated", body, good.substr(0, good.size() / 2), refused + "signature: expected four lines"},
        {"empty", body, std::string(), refused + "signature: expected four lines"},
        {"missing", body, std::nullopt, "GET err: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        serve_text(server, "/m", c.served);
        if (c.signature) serve_text(server, "/m.minisig", *c.signature, "text/plain");
        server.start();

        const auto fetched = fetch(server.url("/m"));

        ASSERT_GE(fetched.log.size(), 4u) << ::testing::PrintToString(fetched.log);
        EXPECT_EQ(fetched.log[2], "GET " + server.url("/m.minisig"));
        EXPECT_THAT(fetched.log[3], StartsWith(c.verdict));
        if (c.name == std::string_view("good")) {
            EXPECT_EQ(fetched.log.size(), 4u);
            EXPECT_EQ(fetched.manifest, manifest("0.2.0", "", {"Neu"}));
        } else {
            EXPECT_THAT(fetched.log, ::testing::Contains("GET " + server.url("/m", "https")))
                << "the other scheme is asked next";
            EXPECT_FALSE(fetched.manifest);
        }
    }
}

TEST(FetchManifest, ANewerManifestIsKeptAndAnOlderOneRefusedAfterIt) {
    const std::string channel = dunekit::UPDATE_CHANNEL;
    const std::string body = R"({"version":"0.2.0"})";
    const std::string hash = sha256_hex(body);
    const std::string other_hash = sha256_hex(R"({"version":"0.2.0","rollout":0})");
    const auto kept = [&](long long time) { return std::to_string(time) + " " + hash + "\n"; };
    struct Case {
        const char* name;
        std::optional<std::string> record;  // before the fetch; nothing: none
        long long published;
        bool accepted;
        std::string record_after;  // empty: none
    };
    const Case cases[] = {
        {"no record yet", std::nullopt, kNow - 5000, true, kept(kNow - 5000)},
        {"newer than the record", kept(kNow - 10), kNow, true, kept(kNow)},
        {"the same time again: the same manifest", kept(kNow), kNow, true, kept(kNow)},
        {"the same time, another manifest", std::to_string(kNow) + " " + other_hash + "\n", kNow, false,
         std::to_string(kNow) + " " + other_hash + "\n"},
        {"the same time as an earlier version's record of the time alone", std::to_string(kNow) + "\n", kNow,
         true, kept(kNow)},
        {"older than an earlier version's record", std::to_string(kNow) + "\n", kNow - 1, false,
         std::to_string(kNow) + "\n"},
        {"older than the record", kept(kNow), kNow - 1, false, kept(kNow)},
        {"a day ahead of the clock", std::nullopt, kNow + 24 * 60 * 60, true, kept(kNow + 24 * 60 * 60)},
        {"more than a day ahead of the clock", std::nullopt, kNow + 24 * 60 * 60 + 1, false, ""},
        {"a malformed record counts as none", "soon\n", kNow - 1, true, kept(kNow - 1)},
        {"a record with a malformed hash counts as none", std::to_string(kNow) + " " + hash.substr(1) + "\n",
         kNow - 1, true, kept(kNow - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        serve_signed(server, "/m", body, sign_bytes(body, manifest_comment(c.published, channel)));
        server.start();
        const TempDir records;
        if (c.record) records.write("dunekit_manifest_time.txt", *c.record);

        const auto fetched = fetch(server.url("/m"), records);

        ASSERT_GE(fetched.log.size(), 4u) << ::testing::PrintToString(fetched.log);
        if (c.accepted) {
            EXPECT_EQ(fetched.log[3], "manifest signed published=" + std::to_string(c.published));
            EXPECT_EQ(fetched.manifest, manifest("0.2.0"));
        } else {
            EXPECT_THAT(fetched.log[3],
                        StartsWith("manifest refused: published " + std::to_string(c.published)));
            EXPECT_FALSE(fetched.manifest);
        }
        const auto record = records.path() / "dunekit_manifest_time.txt";
        if (c.record_after.empty()) {
            EXPECT_FALSE(std::filesystem::exists(record));
        } else {
            EXPECT_EQ(dunekit::testing::read_whole(record), c.record_after);
        }
        EXPECT_FALSE(std::filesystem::exists(records.path() / "dunekit_manifest_time.txt.tmp"));
    }
}

// A halt signed in the same second as the release it halts: whichever of the two was accepted first, the
// other cannot follow it, while the accepted one is read again at every start.
TEST(FetchManifest, OfTwoManifestsSignedInOneSecondOnlyTheOneAcceptedFirstIsReadAgain) {
    const std::string release = R"({"version":"0.2.0","rollout":100})";
    const std::string halt = R"({"version":"0.2.0","rollout":0})";
    for (const auto& [first, second] : {std::pair{release, halt}, std::pair{halt, release}}) {
        SCOPED_TRACE(first);
        const TempDir records;
        std::string served = first;
        TestServer server;
        server.routes().Get("/m", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(served, "application/json");
        });
        server.routes().Get("/m.minisig", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(signed_now(served), "text/plain");
        });
        server.start();

        ASSERT_TRUE(fetch(server.url("/m"), records).manifest);
        served = second;
        const auto replayed = fetch(server.url("/m"), records);
        EXPECT_FALSE(replayed.manifest);
        EXPECT_THAT(replayed.log,
                    ::testing::Contains("manifest refused: published " + std::to_string(kNow) +
                                        ", the time of the newest accepted manifest, which was another"));
        served = first;
        EXPECT_TRUE(fetch(server.url("/m"), records).manifest) << "the accepted one is read again";
        EXPECT_EQ(dunekit::testing::read_whole(records.path() / "dunekit_manifest_time.txt"),
                  std::to_string(kNow) + " " + sha256_hex(first) + "\n");
    }
}

TEST(FetchManifest, AReplayOnOneSchemeDoesNotHideAFreshManifestOnTheOther) {
    // An attacker answers the plain-HTTP address with an older signed manifest; the same address over
    // HTTPS still has the current one.
    TestServer https_server(TestServer::Tls::TrustedCertificate, 443);
    TestServer http_server(TestServer::Tls::Off, 80);
    if (!https_server.bound() || !http_server.bound())
        GTEST_SKIP() << "ports 80 and 443 on 127.0.0.1 are not available";
    const std::string old_body = R"({"version":"0.2.0"})";
    const std::string new_body = R"({"version":"0.2.1"})";
    serve_signed(http_server, "/m", old_body,
                 sign_bytes(old_body, manifest_comment(kNow - 100, dunekit::UPDATE_CHANNEL)));
    serve_signed(https_server, "/m", new_body);
    https_server.start();
    http_server.start();
    const TempDir records;
    records.write("dunekit_manifest_time.txt", std::to_string(kNow - 50) + "\n");

    const auto fetched = fetch("http://127.0.0.1/m", records);

    EXPECT_THAT(fetched.log,
                ::testing::Contains("manifest refused: published " + std::to_string(kNow - 100) +
                                    " before the newest accepted manifest of " + std::to_string(kNow - 50)));
    EXPECT_EQ(fetched.manifest, manifest("0.2.1"));
    EXPECT_EQ(dunekit::testing::read_whole(records.path() / "dunekit_manifest_time.txt"),
              std::to_string(kNow) + " " + sha256_hex(new_body) + "\n");
}

TEST(FetchManifest, ARecordThatCannotBeWrittenIsSaidInTheLogAndTheManifestStillRead) {
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.2.0"})");
    server.start();
    const TempDir records;
    std::filesystem::create_directory(records.path() / "dunekit_manifest_time.txt.tmp");

    const auto fetched = fetch(server.url("/m"), records);

    ASSERT_EQ(fetched.log.size(), 5u) << ::testing::PrintToString(fetched.log);
    EXPECT_THAT(fetched.log[4], StartsWith("manifest time not kept: "));
    EXPECT_EQ(fetched.manifest, manifest("0.2.0"));
}

// A static server or CDN answers the file of the path whatever the query says (and a fragment is never
// sent): the signature is asked of the path with ".minisig", with the same query.
TEST(FetchManifest, TheSignatureOfAnAddressWithAQueryOrFragmentIsTheFileOfItsPath) {
    const std::string body = R"({"version":"0.2.0"})";
    for (const std::string suffix : {"?v=1", "#latest", "?v=1#latest", ""}) {
        SCOPED_TRACE(suffix);
        TestServer server;
        std::vector<std::string> targets;
        std::mutex mutex;
        const auto answer = [&](const std::string& content) {
            return [&, content](const httplib::Request& request, httplib::Response& response) {
                {
                    const std::lock_guard lock(mutex);
                    targets.push_back(request.target);
                }
                response.set_content(content, "text/plain");
            };
        };
        server.routes().Get("/m", answer(body));
        server.routes().Get("/m.minisig", answer(signed_now(body)));
        server.start();
        const std::string query = suffix.substr(0, suffix.find('#'));

        const auto fetched = fetch(server.url("/m" + suffix));

        EXPECT_EQ(fetched.manifest, manifest("0.2.0"));
        EXPECT_THAT(fetched.log, ::testing::Contains("GET " + server.url("/m.minisig" + query) +
                                                     suffix.substr(query.size())));
        EXPECT_EQ(targets, (std::vector<std::string>{"/m" + query, "/m.minisig" + query}));
    }
}

TEST(SignatureAddress, PutsTheSuffixOnThePath) {
    struct Case {
        const char* url;
        const char* signature;
    };
    const Case cases[] = {
        {"https://h/u/l/lastversion", "https://h/u/l/lastversion.minisig"},
        {"https://h/m?v=1&w=2", "https://h/m.minisig?v=1&w=2"},
        {"https://h/m#part", "https://h/m.minisig#part"},
        {"https://h/m?q=/a#f?g", "https://h/m.minisig?q=/a#f?g"},
        {"https://h:8443?v=1", "https://h:8443/.minisig?v=1"},
        {"https://h", "https://h/.minisig"},
        {"https://h/", "https://h/.minisig"},
        {"relative/m?x", "relative/m.minisig?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(dunekit::update::signature_address(c.url), c.signature);
    }
}

TEST(FetchManifest, FollowsFourRedirectsAndFailsOnTheFifth) {
    TestServer server;
    server.routes().Get(R"(/r/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0)
            response.set_content("1.4", "text/plain");
        else
            response.set_redirect("/r/" + std::to_string(left - 1), 302);
    });
    serve_text(server, "/r/4.minisig", signed_now("1.4"), "text/plain");
    server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/gone", 301);
    });
    server.start();

    const auto four = fetch(server.url("/r/4"));
    EXPECT_THAT(four.log, ElementsAreArray(concat({"GET " + server.url("/r/4"), R"(body_len=3 head="1.4")"},
                                                  signature_accepted(server.url("/r/4")))));
    EXPECT_EQ(four.manifest, manifest("1.4"));

    const auto five = fetch(server.url("/r/5"));
    EXPECT_THAT(five.log, ElementsAre("GET " + server.url("/r/5"),
                                      "GET err: " + server.url("/r/1") +
                                          ": too many redirects (redirected from " + server.url("/r/5") + ")",
                                      "GET " + server.url("/r/5", "https"), StartsWith("GET err: ")));
    EXPECT_FALSE(five.manifest);

    const auto gone = fetch(server.url("/moved"));
    ASSERT_GE(gone.log.size(), 2u);
    EXPECT_EQ(gone.log[1], "GET err: " + server.url("/gone") + ": status code 404 (redirected from " +
                               server.url("/moved") + ")");
}

TEST(FetchManifest, ARedirectStatusWithoutLocationIsTheAnswer) {
    TestServer server;
    server.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_content("2.0", "text/plain");
    });
    serve_text(server, "/m.minisig", signed_now("2.0"), "text/plain");
    server.start();

    const auto fetched = fetch(server.url("/m"));

    EXPECT_THAT(fetched.log, ElementsAreArray(concat({"GET " + server.url("/m"), R"(body_len=3 head="2.0")"},
                                                     signature_accepted(server.url("/m")))));
    EXPECT_EQ(fetched.manifest, manifest("2.0"));
}

TEST(FetchManifest, DecodesAGzipAnswer) {
    TestServer server;
    std::promise<std::string> encoding;
    std::atomic<bool> logged = false;
    const std::string notes =
        R"(["Schnellerer Start","Schnellerer Start","Schnellerer Start","Schnellerer Start"])";
    serve_signed(server, "/m", R"({"version":"0.9","notes":)" + notes + "}");
    // The server logs after the response has gone out, possibly after the client is done.
    server.routes().set_logger([&](const httplib::Request& request, const httplib::Response& response) {
        if (request.path == "/m" && !logged.exchange(true))
            encoding.set_value(response.get_header_value("Content-Encoding"));
    });
    server.start();

    const auto fetched = fetch(server.url("/m"));

    auto sent_encoding = encoding.get_future();
    ASSERT_EQ(sent_encoding.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sent_encoding.get(), "gzip");
    ASSERT_EQ(fetched.log.size(), 4u);
    EXPECT_THAT(fetched.log[1], StartsWith("body_len=107 head="));
    EXPECT_EQ(fetched.log[3], "manifest signed published=" + std::to_string(kNow)) << "signed as decoded";
    EXPECT_EQ(fetched.manifest, manifest("0.9", "", std::vector<std::string>(4, "Schnellerer Start")));
}

TEST(FetchManifest, ReadsTheThreeFormsOfAnswerEachSigned) {
    const std::string long_date = [] {
        std::string date;
        for (int i = 0; i < 70; ++i) date += "e\xCC\x81";  // e + combining acute accent
        return date;
    }();
    const std::string long_head = [] {
        std::string head = R"("{\"version\":\"1.0\",\"date\":\")";
        for (int i = 0; i < 27; ++i) head += "e\\u{301}";
        return head + "e\"";
    }();
    struct Case {
        const char* name;
        std::string body;
        std::string body_line;                 // the "body_len" line
        std::optional<UpdateManifest> result;  // nothing: "parse failed"
    };
    const Case cases[] = {
        {"complete manifest", R"({"version":"v1.2.0","date":"d","notes":["a"],"download_url":" "})",
         R"(body_len=64 head="{\"version\":\"v1.2.0\",\"date\":\"d\",\"notes\":[\"a\"],\"download_url\":\" \"}")",
         manifest("1.2.0", "d", {"a"})},
        {"array form", R"(["1.2.0"])", R"(body_len=9 head="[\"1.2.0\"]")", manifest("1.2.0")},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1.2.3\"}",
         R"(body_len=19 head="{\"version\":\"1.2.3\"}")", manifest("1.2.3")},
        {"white space, then repeated byte-order marks",
         "\r\n \xEF\xBB\xBF\xEF\xBB\xBF"
         "1.2.3\xC2\xA0\n",
         R"(body_len=5 head="1.2.3")", manifest("1.2.3")},
        {"notes with a number: lenient", R"({"version":"1.3","date":"d","notes":["a",7,"b"]})",
         R"(body_len=48 head="{\"version\":\"1.3\",\"date\":\"d\",\"notes\":[\"a\",7,\"b\"]}")",
         manifest("1.3", "d", {"a", "b"})},
        {"download_url null: lenient, address derived", R"({"version":"1.3","download_url":null})",
         R"(body_len=37 head="{\"version\":\"1.3\",\"download_url\":null}")", manifest("1.3")},
        {"lenient ignores a given address and odd fields",
         R"({"version":"1.3","date":5,"notes":"x","download_url":"https://x/y.exe"})",
         R"(body_len=71 head="{\"version\":\"1.3\",\"date\":5,\"notes\":\"x\",\"download_url\":\"https://x/y.exe\"}")",
         manifest("1.3")},
        {"plain version", "1.2.3", R"(body_len=5 head="1.2.3")", manifest("1.2.3")},
        {"plain version with a line end", "1.2.3\n", R"(body_len=5 head="1.2.3")", manifest("1.2.3")},
        {"plain v2", "v2", R"(body_len=2 head="v2")", manifest("2")},
        {"bare JSON number", "2", R"(body_len=1 head="2")", manifest("2")},
        {"long body: head of 80 characters", R"({"version":"1.0","date":")" + long_date + R"("})",
         "body_len=237 head=" + long_head, manifest("1.0", long_date)},
        {"version as number", R"({"version":2})", R"(body_len=13 head="{\"version\":2}")", std::nullopt},
        {"empty body", "", R"(body_len=0 head="")", std::nullopt},
        {"only white space", " \n\t", R"(body_len=0 head="")", std::nullopt},
        {"suffix is not a plain version", "1.2.3-beta", R"(body_len=10 head="1.2.3-beta")", std::nullopt},
        {"uppercase V is not a plain version", "V2", R"(body_len=2 head="V2")", std::nullopt},
        {"ill-formed UTF-8 replaced", "1.2\xFF", "body_len=6 head=\"1.2\xEF\xBF\xBD\"", std::nullopt},
        {"byte-order mark before white space: the white space stays", "\xEF\xBB\xBF 1.2.3",
         R"(body_len=6 head=" 1.2.3")", std::nullopt},
        {"object cut off by a NUL byte", std::string(R"({"version":"1.3","notes":[1]})") + '\0' + "<html>",
         R"(body_len=36 head="{\"version\":\"1.3\",\"notes\":[1]}\0<html>")", std::nullopt},
        {"HTML error page", "<html>\n\t<h1>Wartung</h1>\n</html>",
         R"(body_len=32 head="<html>\n\t<h1>Wartung</h1>\n</html>")", std::nullopt},
    };

    TestServer server;
    std::map<std::string, std::string> bodies;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bodies["/" + std::to_string(i)] = cases[i].body;
        bodies["/" + std::to_string(i) + ".minisig"] = signed_now(cases[i].body);
    }
    server.routes().Get(R"(/\d+(\.minisig)?)",
                        [&](const httplib::Request& request, httplib::Response& response) {
                            response.set_content(bodies.at(request.path), "text/plain");
                        });
    server.start();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string url = server.url("/" + std::to_string(i));
        const auto fetched = fetch(url);
        if (c.result) {
            EXPECT_THAT(fetched.log,
                        ElementsAreArray(concat({"GET " + url, c.body_line}, signature_accepted(url))));
            EXPECT_EQ(fetched.manifest, c.result);
        } else {
            EXPECT_THAT(
                fetched.log,
                ElementsAre("GET " + url, c.body_line, "GET " + url + ".minisig", "parse failed",
                            "GET " + server.url("/" + std::to_string(i), "https"), StartsWith("GET err: ")));
            EXPECT_FALSE(fetched.manifest);
        }
    }
}

TEST(FetchManifest, ABodyOverTenMebibytesIsAReadFailure) {
    constexpr std::size_t kLimit = 10 * 1024 * 1024;
    TestServer server;
    serve_signed(server, "/limit", std::string(kLimit, 'x'), std::nullopt, "text/plain");
    serve_text(server, "/over", std::string(kLimit + 1, 'x'), "text/plain");
    server.start();

    const auto at_limit = fetch(server.url("/limit"));
    EXPECT_THAT(at_limit.log, ElementsAre("GET " + server.url("/limit"),
                                          "body_len=10485760 head=\"" + std::string(80, 'x') + "\"",
                                          "GET " + server.url("/limit.minisig"), "parse failed",
                                          "GET " + server.url("/limit", "https"), StartsWith("GET err: ")));

    const auto over = fetch(server.url("/over"));
    EXPECT_THAT(over.log, ElementsAre("GET " + server.url("/over"),
                                      "read body err: response body larger than 10485760 bytes",
                                      "GET " + server.url("/over", "https"), StartsWith("GET err: ")));
    EXPECT_FALSE(over.manifest);
}

TEST(FetchManifest, ASignatureOverSixteenKibibytesIsAReadFailure) {
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.2.0"})", std::string(16 * 1024 + 1, 'x'));
    server.start();

    const auto fetched = fetch(server.url("/m"));

    ASSERT_GE(fetched.log.size(), 4u) << ::testing::PrintToString(fetched.log);
    EXPECT_EQ(fetched.log[3], "read body err: response body larger than 16384 bytes");
    EXPECT_FALSE(fetched.manifest);
}

TEST(FetchManifest, OnlyALowercaseWebAddressGetsASecondCandidate) {
    RefusedPort refused;
    const std::string port = std::to_string(refused.port());
    const std::string addresses[] = {"HTTP://127.0.0.1:" + port + "/m", "Http://127.0.0.1:" + port + "/m",
                                     "HTTPS://127.0.0.1:" + port + "/m", "ftp://127.0.0.1:" + port + "/m",
                                     "127.0.0.1:" + port + "/m"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const auto fetched = fetch(address);
        EXPECT_THAT(fetched.log, ElementsAre("GET " + address, StartsWith("GET err: ")));
        EXPECT_FALSE(fetched.manifest);
    }

    const auto lowercase = fetch(refused.url("/m"));
    EXPECT_THAT(lowercase.log, ElementsAre("GET " + refused.url("/m"), StartsWith("GET err: "),
                                           "GET " + refused.url("/m", "https"), StartsWith("GET err: ")));
    const auto secure = fetch(refused.url("/m", "https"));
    EXPECT_THAT(secure.log, ElementsAre("GET " + refused.url("/m", "https"), StartsWith("GET err: "),
                                        "GET " + refused.url("/m"), StartsWith("GET err: ")));
}

// One break or one busy answer in the manifest exchange no longer means no update at this start: the
// manifest and its signature are asked again, on the same address.
TEST(FetchManifest, ABreakOrABusyAnswerInTheManifestOrItsSignatureIsAskedAgain) {
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.2.0"})");
    server.start();
    RelayProxy relay(server.port());
    enum class Fault { CutHead, CutBody, Busy };
    struct Case {
        const char* name;
        std::string target;
        Fault fault;
        int status;
        std::optional<std::string> retry_after;
        std::vector<std::chrono::milliseconds> waits;
    };
    const Case cases[] = {
        {"a cut in the manifest's head", "/m", Fault::CutHead, 0, std::nullopt, {}},
        {"a cut in the manifest's body", "/m", Fault::CutBody, 0, std::nullopt, {}},
        {"a cut in the signature's body", "/m.minisig", Fault::CutBody, 0, std::nullopt, {}},
        {"503 on the manifest, Retry-After 1", "/m", Fault::Busy, 503, "1", {std::chrono::seconds(1)}},
        {"429 on the signature, no Retry-After",
         "/m.minisig",
         Fault::Busy,
         429,
         std::nullopt,
         {std::chrono::seconds(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.reset_counts();
        if (c.fault == Fault::CutHead) relay.cut_head_once(c.target, 12);
        if (c.fault == Fault::CutBody) relay.cut_body_once(c.target, 5);
        if (c.fault == Fault::Busy) relay.busy(c.target, c.status, c.retry_after);
        std::vector<std::chrono::milliseconds> waits;
        ManifestFetchSettings settings;
        settings.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
        const TempDir records;

        const auto fetched = fetch(relay.url("/m"), records, settings);

        EXPECT_EQ(fetched.manifest, manifest("0.2.0")) << ::testing::PrintToString(fetched.log);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(std::ranges::count(fetched.log, "GET " + relay.url(c.target)), 2) << "asked again";
        EXPECT_TRUE(std::ranges::none_of(fetched.log, [](const std::string& line) {
            return line.starts_with("GET https://");
        })) << "the same scheme again, not the other";
        if (c.fault == Fault::Busy) {
            EXPECT_NE(std::ranges::find(fetched.log, "busy (status " + std::to_string(c.status) +
                                                         "): asked again in " +
                                                         std::to_string(c.waits[0].count() / 1000) + " s"),
                      fetched.log.end())
                << ::testing::PrintToString(fetched.log);
        }
    }
}

// A hostile or stuck server holds the start no longer than the fetch's one budget: the request is cut where
// the budget ends, nothing more is asked (not the other scheme, not a wait for a busy server that does not
// fit), and the log says that the time ran out.
TEST(FetchManifest, TheWholeFetchEndsWithinItsOneTimeBudget) {
    TestServer server;
    Gate held;
    server.routes().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        held.wait(std::chrono::seconds(30));
        response.set_content(R"({"version":"0.2.0"})", "application/json");
    });
    server.routes().Get("/busy", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_header("Retry-After", "30");
    });
    server.start();

    ManifestFetchSettings settings;
    settings.time_budget = std::chrono::milliseconds(1500);
    const TempDir records;
    const auto held_fetch = fetch(server.url("/held"), records, settings);
    held.open();
    EXPECT_FALSE(held_fetch.manifest);
    // Cut where the budget ends, not where the stall limit of 12 s would have.
    EXPECT_THAT(held_fetch.log, ElementsAre("GET " + server.url("/held"),
                                            AllOf(StartsWith("GET err: "), Not(HasSubstr("no data for"))),
                                            "update check out of time: 1.5 s in all used up"));

    // The shipped budget of 20 s has no room for a wait of 30 s: not waited for.
    std::vector<std::chrono::milliseconds> waits;
    ManifestFetchSettings shipped;
    EXPECT_EQ(shipped.time_budget, std::chrono::seconds(20));
    shipped.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
    const auto busy_fetch = fetch(server.url("/busy"), records, shipped);
    EXPECT_FALSE(busy_fetch.manifest);
    EXPECT_TRUE(waits.empty());
    EXPECT_NE(
        std::ranges::find(busy_fetch.log, "busy (status 503): a wait of 30 s does not fit the check's time"),
        busy_fetch.log.end())
        << ::testing::PrintToString(busy_fetch.log);
}

// The configured manifest address and its mirrors, each in turn with its own signature: the first manifest
// that proves itself wins. A mirror's answer is judged like the first address's, against the same record, so
// an older release or another channel's manifest is passed over there too, and the publishing time accepted
// never goes back.
TEST(FetchManifest, EachAddressInTurnUntilAManifestProvesItself) {
    enum class Serves { Nothing, Older, OtherChannel, Fresh, Newer };
    const std::string channel = dunekit::UPDATE_CHANNEL;
    const std::string other_channel = channel == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";
    constexpr long long kRecorded = kNow - 30;
    struct Case {
        const char* name;
        Serves first;
        Serves mirror;
        std::optional<std::string> version;  // of the manifest read; nothing: none
        long long record_after;
        std::string line;  // a line the log must have
    };
    const Case cases[] = {
        {"a dead first address", Serves::Nothing, Serves::Newer, "0.3.0", kNow + 60, "mirror 1 served "},
        {"an older release at the first address", Serves::Older, Serves::Newer, "0.3.0", kNow + 60,
         "manifest refused: published " + std::to_string(kNow - 60)},
        {"another channel's manifest at the first address", Serves::OtherChannel, Serves::Newer, "0.3.0",
         kNow + 60, "manifest signature refused: "},
        {"a fresh first address: the mirror is never asked", Serves::Fresh, Serves::Newer, "0.2.0", kNow,
         "manifest signed published=" + std::to_string(kNow)},
        {"an older release on the mirror", Serves::Nothing, Serves::Older, std::nullopt, kRecorded,
         "manifest refused: published " + std::to_string(kNow - 60)},
        {"another channel's manifest on the mirror", Serves::Nothing, Serves::OtherChannel, std::nullopt,
         kRecorded, "manifest signature refused: "},
    };
    const auto serve = [&](TestServer& server, Serves what, std::atomic<int>& requests) {
        std::string body = R"({"version":"0.2.0"})";
        long long published = kNow;
        std::string signed_for = channel;
        if (what == Serves::Older) {
            body = R"({"version":"0.1.9"})";
            published = kNow - 60;
        } else if (what == Serves::OtherChannel) {
            body = R"({"version":"0.4.0"})";
            signed_for = other_channel;
        } else if (what == Serves::Newer) {
            body = R"({"version":"0.3.0"})";
            published = kNow + 60;
        }
        const std::string signature = sign_bytes(body, manifest_comment(published, signed_for));
        server.routes().Get(
            ".*", [&requests, body, signature](const httplib::Request& request, httplib::Response& response) {
                ++requests;
                if (request.path == "/m.minisig")
                    response.set_content(signature, "text/plain");
                else if (request.path == "/m")
                    response.set_content(body, "application/json");
                else
                    response.status = 404;
            });
        server.start();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefusedPort dead;
        TestServer first;
        TestServer mirror;
        std::atomic<int> first_requests{0};
        std::atomic<int> mirror_requests{0};
        if (c.first != Serves::Nothing) serve(first, c.first, first_requests);
        serve(mirror, c.mirror, mirror_requests);
        const std::string first_url = c.first == Serves::Nothing ? dead.url("/m") : first.url("/m");
        const TempDir records;
        records.write("dunekit_manifest_time.txt", std::to_string(kRecorded) + "\n");
        const ManifestTrust trust{
            .public_key = dunekit::testing::public_key_line(),
            .channel = channel,
            .record_folder = records.path(),
            .now = std::chrono::sys_seconds(std::chrono::seconds(kNow)),
        };
        dunekit::testing::clear_update_log();

        const auto fetched = fetch_manifest({first_url, mirror.url("/m")}, trust, ManifestFetchSettings{});
        const auto log = dunekit::testing::read_update_log();

        EXPECT_EQ(fetched.has_value(), c.version.has_value()) << ::testing::PrintToString(log);
        if (fetched && c.version) {
            EXPECT_EQ(fetched->version, *c.version);
        }
        EXPECT_THAT(log, ::testing::Contains(StartsWith(c.line))) << ::testing::PrintToString(log);
        if (c.first == Serves::Fresh) {
            EXPECT_EQ(mirror_requests.load(), 0);
        } else if (c.version) {
            EXPECT_EQ(log.back(), "mirror 1 served " + mirror.url("/m"));
        }
        const std::string record = dunekit::testing::read_whole(records.path() / "dunekit_manifest_time.txt");
        EXPECT_TRUE(record.starts_with(std::to_string(c.record_after) + (c.version ? " " : "\n"))) << record;
    }
}

// The one budget holds for every address together: a first address that stalls past it leaves no time
// for the mirror, and the start is not held any longer for it.
TEST(FetchManifest, TheMirrorsShareTheOneTimeBudget) {
    TestServer held_server;
    Gate held;
    held_server.routes().Get("/m", [&](const httplib::Request&, httplib::Response& response) {
        held.wait(std::chrono::seconds(30));
        response.set_content(R"({"version":"0.2.0"})", "application/json");
    });
    held_server.start();
    TestServer mirror;
    std::atomic<int> mirror_requests{0};
    mirror.routes().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++mirror_requests;
        response.status = 404;
    });
    mirror.start();
    ManifestFetchSettings settings;
    settings.time_budget = std::chrono::milliseconds(1500);
    const TempDir records;
    const ManifestTrust trust{
        .public_key = dunekit::testing::public_key_line(),
        .channel = dunekit::UPDATE_CHANNEL,
        .record_folder = records.path(),
        .now = std::chrono::sys_seconds(std::chrono::seconds(kNow)),
    };
    dunekit::testing::clear_update_log();

    const auto fetched = fetch_manifest({held_server.url("/m"), mirror.url("/m")}, trust, settings);
    held.open();

    EXPECT_FALSE(fetched);
    EXPECT_EQ(mirror_requests.load(), 0);
    EXPECT_THAT(dunekit::testing::read_update_log(),
                ::testing::Contains("update check out of time: 1.5 s in all used up"));
}

TEST(FetchManifest, TheBackupKeyTakesOverAndARevocationOutlivesTheManifestThatNamedIt) {
    const TempDir records;
    const std::string key_set = dunekit::testing::public_key_line(SigningKey::Test) + "," +
                                dunekit::testing::public_key_line(SigningKey::Backup);
    const std::string revoked = key_id_of(SigningKey::Test);
    // Each manifest a second after the one before, as a publisher signs them.
    long long published = kNow - 10;
    const auto serve_and_fetch = [&](const std::string& body, SigningKey signer) {
        TestServer server;
        serve_signed(server, "/m", body,
                     sign_bytes(body, manifest_comment(++published, dunekit::UPDATE_CHANNEL), signer));
        server.start();
        return fetch_trusting(server.url("/m"), records, key_set);
    };

    // The primary key leaked: the publisher signs with the backup key and revokes the primary.
    const auto revoking =
        serve_and_fetch(R"({"version":"0.2.0","revoked_keys":[")" + revoked + R"("]})", SigningKey::Backup);
    ASSERT_TRUE(revoking.manifest) << ::testing::PrintToString(revoking.log);
    EXPECT_EQ(revoking.manifest->revoked_keys, dunekit::update::revoked_keys(records.path()));
    EXPECT_EQ(dunekit::testing::read_whole(records.path() / dunekit::update::kRevokedKeysRecordName),
              revoked + "\n");

    // Whoever holds the leaked key signs a manifest that forgets the revocation: refused all the same.
    const auto leaked = serve_and_fetch(R"({"version":"6.6.6"})", SigningKey::Test);
    EXPECT_FALSE(leaked.manifest);
    EXPECT_THAT(leaked.log, ::testing::Contains("manifest signature refused: signed with key " + revoked +
                                                ", which is revoked"));

    // The backup key goes on, and the record keeps the revocation though this manifest names none.
    const auto later = serve_and_fetch(R"({"version":"0.3.0"})", SigningKey::Backup);
    ASSERT_TRUE(later.manifest) << ::testing::PrintToString(later.log);
    EXPECT_EQ(later.manifest->version, "0.3.0");
    EXPECT_EQ(dunekit::update::revoked_keys(records.path()).size(), 1u);
}

TEST(FetchManifest, AManifestThatRevokesItsOwnKeyIsRefusedAndRevokesNothing) {
    const TempDir records;
    const std::string own = key_id_of(SigningKey::Test);
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.2.0","revoked_keys":[")" + own + R"("]})");
    server.start();

    const auto fetched = fetch(server.url("/m"), records);

    EXPECT_FALSE(fetched.manifest);
    EXPECT_THAT(fetched.log,
                ::testing::Contains("manifest refused: it revokes the key " + own + " it is signed with"));
    EXPECT_TRUE(dunekit::update::revoked_keys(records.path()).empty());
}
