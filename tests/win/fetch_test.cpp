// The manifest fetch on Windows: WinHTTP's answers and failures as the update log records them.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "test_servers.hpp"
#include "update/fetch.hpp"
#include "update/update_log_file.hpp"

using dunekit::testing::http_url;
using dunekit::testing::server_address;
using dunekit::update::fetch_manifest;

namespace {

// One fetch seen from both sides: what the caller gets back and which log lines the same call left
// behind.
struct Fetched {
    std::optional<dunekit::update::UpdateManifest> manifest;
    std::vector<std::string> log;
};

// Clears the log before fetching and reads it only afterwards, so the lines belong to this one
// call. Without the clearing, the tests that count lines or index into the log would meet lines
// from earlier tests.
Fetched fetch(const std::string& url) {
    dunekit::testing::clear_update_log();
    auto manifest = fetch_manifest(url);
    return {std::move(manifest), dunekit::testing::read_update_log()};
}

}  // namespace

TEST(WindowsFetchManifest, ASignedAnswerIsLoggedAndNormalised) {
    const auto fetched = fetch(http_url("/manifest"));
    // Compares the whole log, so an extra, missing or reordered line fails. The 19 counts the
    // body's bytes: two braces, nine for the quoted key, one colon and seven for the quoted
    // version.
    EXPECT_EQ(fetched.log,
              (std::vector<std::string>{
                  "GET " + http_url("/manifest"), R"(body_len=19 head="{\"version\":\"0.2.0\"}")",
                  "GET " + http_url("/manifest.minisig"),
                  "manifest signed published=" + server_address("DUNEKIT_TEST_MANIFEST_PUBLISHED")}));
    ASSERT_TRUE(fetched.manifest.has_value());
    EXPECT_EQ(fetched.manifest->version, "0.2.0");
    // The 19-byte answer holds a version and no download address, so the address has to be built
    // from the base URL and that version.
    EXPECT_EQ(fetched.manifest->download_url,
              std::string(dunekit::UPDATE_BASE_URL) + "/version/0.2.0/dunekit.exe");
}

TEST(WindowsFetchManifest, AForgedAnswerIsRefused) {
    const auto fetched = fetch(http_url("/forged-manifest"));
    // Guards the access to the fourth line below; further lines after the refusal are tolerated.
    ASSERT_GE(fetched.log.size(), 4u);
    EXPECT_EQ(fetched.log[3], "manifest signature refused: signature does not match the file");
    EXPECT_FALSE(fetched.manifest.has_value());
}

TEST(WindowsFetchManifest, BothCandidatesFailingLeaveTwoErrorLinesAndNothing) {
    const std::string address = http_url("/status/404");
    const std::string second = "https://" + address.substr(std::string("http://").size());
    const auto fetched = fetch(address);
    ASSERT_EQ(fetched.log.size(), 4u);
    EXPECT_EQ(fetched.log[0], "GET " + address);
    EXPECT_EQ(fetched.log[1], "GET err: " + address + ": status code 404");
    EXPECT_EQ(fetched.log[2], "GET " + second);
    EXPECT_TRUE(fetched.log[3].starts_with("GET err: ")) << fetched.log[3];
    // The second failure's wording is left open, but some reason must follow the prefix.
    EXPECT_GT(fetched.log[3].size(), std::string("GET err: ").size());
    EXPECT_FALSE(fetched.manifest.has_value());
}

TEST(WindowsFetchManifest, AnUntrustedCertificateIsRefusedAndLogged) {
    const std::string address = server_address("DUNEKIT_TEST_UNTRUSTED_TLS") + "/manifest";
    const auto fetched = fetch(address);
    // The second chance over plain HTTP meets the same TLS server, which does not speak it. How it ends the
    // connection decides what that is: closed before a head, a break asked again twice; reset, a request
    // that failed, asked once.
    const auto& log = fetched.log;
    ASSERT_TRUE(log.size() == 4u || log.size() == 8u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "GET " + address);
    EXPECT_TRUE(log[1].starts_with("GET err: ")) << log[1];
    for (std::size_t at = 2; at < log.size(); at += 2) {
        EXPECT_EQ(log[at], "GET http://" + address.substr(std::string("https://").size()));
        EXPECT_TRUE(log[at + 1].starts_with("GET err: ")) << log[at + 1];
    }
    EXPECT_FALSE(fetched.manifest.has_value());
}

// The Windows program keeps the update site's own addresses; the Linux program's channel lies below them.
TEST(WindowsUpdateChannel, TheManifestIsTheSitesOwn) {
    EXPECT_EQ(std::string(dunekit::DEFAULT_MANIFEST_URL),
              std::string(dunekit::UPDATE_BASE_URL) + "/update/load/lastversion");
    EXPECT_EQ(std::string(dunekit::kReleaseFileName), "dunekit.exe");
}
