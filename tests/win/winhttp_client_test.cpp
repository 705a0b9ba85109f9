// The WinHTTP backend of the HTTP client against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "http/client.hpp"
#include "test_servers.hpp"

using namespace std::chrono_literals;
using dunekit::testing::http_url;
using dunekit::testing::server_address;
namespace http = dunekit::http;

namespace {

// For tests that don't exercise a limit. The ones that do build their own Limits and change only
// the fields they need.
const http::Limits kLimits{};

}  // namespace

TEST(WinHttpClient, StreamsTheFinalHeadOnceAndThenTheBody) {
    int heads = 0;
    std::optional<std::string> length, build;
    std::string body;
    // Both callbacks write to locals by reference, and the checks read those locals straight after
    // get() returns, so no callback may run later than that.
    const http::Sink sink{
        .on_head = [&](const http::Head& head) -> std::expected<void, std::string> {
            ++heads;
            length = head.header("content-length");
            // Odd casing on purpose: HTTP header names are case-insensitive, so the lookup must
            // not depend on how the name is spelt.
            build = head.header("x-BUILD");
            return {};
        },
        .on_data = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
            // Appended, not assigned, because the body may come in several chunks. Only the joined
            // bytes are compared, so chunk sizes are free to vary.
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    const auto head = http::get(http_url("/file"), kLimits, sink);

    // A failed ASSERT leaves the test here, before head is dereferenced. head.error() is evaluated
    // only in that case.
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->url, http_url("/file"));
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(length, "100000");
    EXPECT_EQ(build, "42");
    EXPECT_EQ(body, std::string(100'000, 'x'));
}

TEST(WinHttpClient, NamesItselfAndAsksForGzipOnlyWhereTheSystemDecodesIt) {
    const auto echoed = http::get_all(http_url("/headers"), kLimits);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    const auto line_break = echoed->body.find('\n');
    const std::string user_agent = echoed->body.substr(0, line_break);
    const std::string accept_encoding =
        echoed->body.substr(line_break + 1, echoed->body.size() - line_break - 2);
    EXPECT_EQ(user_agent, "DuneKIT/0.1.1 (windows-x86_64)");
    EXPECT_TRUE(accept_encoding.empty() || accept_encoding.find("gzip") != std::string::npos)
        << accept_encoding;

    // Whichever the system did, the body arrives decoded.
    const auto text = http::get_all(http_url("/text"), kLimits);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    std::string expected;
    for (int i = 0; i < 20'000; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(text->body, expected);
}

// The limit is inclusive. One byte more gives an error instead of a body truncated to 50,000
// bytes.
TEST(WinHttpClient, BodyLimitCountsBytesAndOneMoreFails) {
    http::Limits limits;
    limits.max_body_bytes = 50'000;
    const auto at_limit = http::get_all(http_url("/bytes/50000"), limits);
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
    EXPECT_EQ(at_limit->body.size(), 50'000u);

    const auto over = http::get_all(http_url("/bytes/50001"), limits);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().stage, http::Stage::Body);
    EXPECT_EQ(over.error().message, "response body larger than 50000 bytes");
}

// A partial body must not pass for a complete one. The wording of the error is left open, but
// there has to be some.
TEST(WinHttpClient, ABodyCutShortIsAReadFailure) {
    const auto response = http::get_all(http_url("/short"), kLimits);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Body);
    EXPECT_FALSE(response.error().message.empty());
}

TEST(WinHttpClient, AStalledBodyOrHeadEndsAtTheStallLimit) {
    http::Limits limits;
    limits.stall_timeout = 1s;
    const auto body = http::get_all(http_url("/stall"), limits);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().stage, http::Stage::Body);
    EXPECT_EQ(body.error().message, "read timed out: no data for 1 s");

    const auto started = std::chrono::steady_clock::now();
    const auto head = http::get_all(http_url("/stall-head"), limits);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(head.has_value());
    // Windows ends the wait at the limit, a time-out (no break); Wine waits on until the server gives up
    // and closes the connection (after 3 s), a break before the head.
    if (elapsed < 2500ms) {
        EXPECT_EQ(head.error().stage, http::Stage::Request) << head.error().message;
    } else {
        EXPECT_EQ(head.error().stage, http::Stage::Head) << head.error().message;
    }
}

// A connection that ends before the answer's head is whole is a break, which the download asks again,
// not a server that cannot be reached (a Request failure, after which the download tries the other scheme).
TEST(WinHttpClient, AConnectionClosedBeforeTheHeadIsWholeIsABreak) {
    struct Case {
        const char* path;
        std::vector<http::Stage> stages;
    };
    const Case cases[] = {
        {"/close-before-head", {http::Stage::Head}},
        // Wine's WinHTTP takes the head so far for the whole head and then finds the body short: a break
        // in the body, which the download asks again just the same.
        {"/close-in-head", {http::Stage::Head, http::Stage::Body}},
    };
    for (const auto& c : cases) {
        const auto response = http::get_all(http_url(c.path), kLimits);
        ASSERT_FALSE(response.has_value()) << c.path;
        EXPECT_NE(std::ranges::find(c.stages, response.error().stage), c.stages.end())
            << c.path << ": " << response.error().message;
        EXPECT_FALSE(response.error().message.empty()) << c.path;
    }
}

TEST(WinHttpClient, AnOverallLimitEndsABodyThatDripsInForEver) {
    http::Limits limits;
    limits.stall_timeout = 700ms;  // each byte comes well within it
    // With bytes coming inside the stall limit, only this limit can end the transfer. The message
    // gives it in seconds, 1500 ms as "1.5 s".
    limits.overall_timeout = 1500ms;

    const auto started = std::chrono::steady_clock::now();
    const auto response = http::get_all(http_url("/drip"), limits);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Body);
    EXPECT_EQ(response.error().message, "request timed out: not done within 1.5 s");
    // The lower bound catches giving up early; the upper one leaves 3.5 s of slack for a slow
    // machine.
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(WinHttpClient, FollowsFourRedirectsAndFailsOnTheFifth) {
    const auto four = http::get_all(http_url("/redirect/4"), kLimits);
    ASSERT_TRUE(four.has_value()) << four.error().message;
    EXPECT_EQ(four->body, "arrived");
    EXPECT_EQ(four->head.url, http_url("/redirect/0"));

    // The path counts down, so 5, 4, 3, 2, 1 uses up the four allowed redirects. The answer from
    // /redirect/1 would be the fifth, which is why the error names that address and not
    // /redirect/0.
    const auto five = http::get_all(http_url("/redirect/5"), kLimits);
    ASSERT_FALSE(five.has_value());
    EXPECT_EQ(five.error().stage, http::Stage::Request);
    EXPECT_EQ(five.error().message, http_url("/redirect/1") + ": too many redirects (redirected from " +
                                        http_url("/redirect/5") + ")");
}

// The message starts with the address that gave the status. The "redirected from" part, with the
// address first asked for, appears only if a redirect was followed.
TEST(WinHttpClient, StatusFailuresNameTheAddressAndWhereTheyCameFrom) {
    const auto direct = http::get_all(http_url("/status/404"), kLimits);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().stage, http::Stage::Request);
    EXPECT_EQ(direct.error().message, http_url("/status/404") + ": status code 404");

    const auto redirected = http::get_all(http_url("/redirect-to-404"), kLimits);
    ASSERT_FALSE(redirected.has_value());
    EXPECT_EQ(redirected.error().message, http_url("/status/404") + ": status code 404 (redirected from " +
                                              http_url("/redirect-to-404") + ")");

    const auto server_error = http::get_all(http_url("/status/503"), kLimits);
    ASSERT_FALSE(server_error.has_value());
    EXPECT_EQ(server_error.error().message, http_url("/status/503") + ": status code 503");
}

// With no Location there is nowhere to go, so the 302 is handed over with its body as a success,
// unlike a 404 or 503.
TEST(WinHttpClient, ARedirectWithoutLocationIsTheFinalAnswer) {
    const auto response = http::get_all(http_url("/no-location"), kLimits);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, 302);
    EXPECT_EQ(response->body, "x");
}

TEST(WinHttpClient, ConnectionFailuresBadAddressesAndUntrustedServersAreRequestFailures) {
    struct Case {
        const char* name;
        std::string url;
        std::string message_start;  // empty: any non-empty text
    };
    // The last two are refused for the address text itself: one has a scheme that isn't supported,
    // the other has none, and each message quotes the address as given.
    const Case cases[] = {
        {"refused", server_address("DUNEKIT_TEST_REFUSED") + "/x", ""},
        {"untrusted certificate", server_address("DUNEKIT_TEST_UNTRUSTED_TLS") + "/file", ""},
        {"other scheme", "ftp://127.0.0.1/x", "unsupported scheme \"ftp\" in \"ftp://127.0.0.1/x\""},
        {"no scheme", "127.0.0.1/x", "invalid address \"127.0.0.1/x\""},
    };
    for (const Case& c : cases) {
        const auto response = http::get_all(c.url, kLimits);
        // ASSERT ends the whole test, not just this round of the loop, so later cases don't run.
        // The name shows which case failed.
        ASSERT_FALSE(response.has_value()) << c.name;
        EXPECT_EQ(response.error().stage, http::Stage::Request) << c.name;
        EXPECT_FALSE(response.error().message.empty()) << c.name;
        EXPECT_TRUE(response.error().message.starts_with(c.message_start))
            << c.name << ": " << response.error().message;
    }
}

// The Sink stage keeps a refusal by the caller apart from network and server failures, and the
// callback's text comes back unchanged.
TEST(WinHttpClient, ASinkThatRefusesEndsTheTransferWithItsText) {
    int chunks = 0;
    const http::Sink refuse_head{
        .on_head = [](const http::Head&) -> std::expected<void, std::string> {
            return std::unexpected("no room");
        },
        .on_data = [&](std::span<const char>) -> std::expected<void, std::string> {
            ++chunks;
            return {};
        },
    };
    const auto head = http::get(http_url("/file"), kLimits, refuse_head);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().stage, http::Stage::Sink);
    EXPECT_EQ(head.error().message, "no room");
    // Refusing the head stops the transfer before any body data is delivered.
    EXPECT_EQ(chunks, 0);

    // on_head may be null; the transfer then goes straight on to on_data.
    const http::Sink refuse_data{
        .on_head = nullptr,
        .on_data = [](std::span<const char>) -> std::expected<void, std::string> {
            return std::unexpected("disk full");
        },
    };
    const auto data = http::get(http_url("/file"), kLimits, refuse_data);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().stage, http::Stage::Sink);
    EXPECT_EQ(data.error().message, "disk full");
}
