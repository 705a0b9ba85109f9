/*
 * Exercises the HTTP client, http::get with a streaming sink and http::get_all with a collected
 * body, against servers on the loopback interface. A test registers its routes, starts the server,
 * sends a request under chosen limits and checks the final head and body, or the error's stage and
 * text. The stage says how far the request got: Request for failures before a final answer,
 * time-outs and refused redirects included, Head for an answer's head cut short, Body once the
 * head is complete, and Sink when the caller's callback refused. Where a time limit is tested, the
 * other limits are kept far away, so that the stage, the message or the elapsed time can show
 * which one ended the request.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "loopback_listener.hpp"
#include "raw_server.hpp"
#include "test_server.hpp"

using namespace std::chrono_literals;
using dunekit::testing::Gate;
using dunekit::testing::RefusedPort;
using dunekit::testing::TestServer;
namespace http = dunekit::http;

namespace {

// The client's default limits, for tests in which no limit is meant to strike.
const http::Limits kLimits{};

// "/drip": one byte every 200 ms (until the gate opens), for ever.
void serve_drip(TestServer& server, Gate& gate) {
    // The gate is captured by reference, so it has to outlive the requests served here. The
    // provider never calls sink.done(), which is what makes the chunked body endless.
    server.routes().Get("/drip", [&gate](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&gate](std::size_t, httplib::DataSink& sink) {
                                                  // The pause comes before the byte, so the head goes
                                                  // out first and a time-out on this route falls in
                                                  // the body.
                                                  gate.wait(200ms);
                                                  sink.write("x", 1);
                                                  return true;
                                              });
    });
}

}  // namespace

TEST(HttpClient, StreamsTheFinalHeadOnceAndThenTheBody) {
    TestServer server;
    // Filled by the handler on the server's side and read only after get() has returned, when the
    // request is over.
    std::string accept_encoding, user_agent;
    server.routes().Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
        accept_encoding = request.get_header_value("Accept-Encoding");
        user_agent = request.get_header_value("User-Agent");
        response.set_header("X-Build", "42");
        response.set_content(std::string(100'000, 'x'), "application/octet-stream");
    });
    server.start();

    int heads = 0;
    std::optional<std::string> length, build;
    std::string body;
    const http::Sink sink{
        .on_head = [&](const http::Head& head) -> std::expected<void, std::string> {
            ++heads;
            length = head.header("content-length");
            // Spelled differently from the X-Build the server sends: header names are looked up
            // without regard to case.
            build = head.header("x-BUILD");
            return {};
        },
        .on_data = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    const auto head = http::get(server.url("/file"), kLimits, sink);

    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 200);
    // The address of the answer itself; without a redirect it equals the one asked for.
    EXPECT_EQ(head->url, server.url("/file"));
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(length, "100000");
    EXPECT_EQ(build, "42");
    // The body may arrive in several chunks; appended in order they must give the exact content.
    EXPECT_EQ(body, std::string(100'000, 'x'));
    EXPECT_EQ(accept_encoding, "gzip");
    EXPECT_EQ(user_agent, "DuneKIT/0.1.1 (linux-x86_64)") << "the program, its version and its channel";
}

TEST(HttpClient, DecodesAGzipBody) {
    TestServer server;
    // 20,000 numbered lines come to 208,890 bytes, repetitive enough that gzip shrinks them far
    // below that.
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 20'000; ++i) t += "line " + std::to_string(i) + "\n";
        return t;
    }();
    server.routes().Get("/text", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/plain");
    });
    server.start();

    const auto response = http::get_all(server.url("/text"), kLimits);

    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.header("Content-Encoding"), "gzip") << "the server did not compress";
    // Content-Length describes the compressed bytes on the wire. Being smaller than the text, it
    // shows that the client really had something to decode.
    EXPECT_LT(std::stoul(response->head.header("Content-Length").value_or("0")), text.size());
    EXPECT_EQ(response->body, text);
}

// A small compressed answer can unpack into a huge one, so the limit has to be applied after
// decoding. A run of one letter makes the point: on the wire it is far below 50,000 bytes, and yet
// one decoded byte over the limit is refused.
TEST(HttpClient, BodyLimitCountsDecodedBytes) {
    TestServer server;
    server.routes().Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.matches[1]), 'a'),
                             "text/plain");  // compressed on the wire
    });
    server.start();
    http::Limits limits;
    // The limit is inclusive: 50,000 bytes pass, 50,001 do not.
    limits.max_body_bytes = 50'000;

    const auto at_limit = http::get_all(server.url("/bytes/50000"), limits);
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
    EXPECT_EQ(at_limit->body.size(), 50'000u);

    const auto over = http::get_all(server.url("/bytes/50001"), limits);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().stage, http::Stage::Body);
    EXPECT_EQ(over.error().message, "response body larger than 50000 bytes");
}

TEST(HttpClient, ABodyCutShortIsAReadFailure) {
    TestServer server;
    server.routes().Get("/short", [](const httplib::Request&, httplib::Response& response) {
        // The promised length of 1000 is what makes the early end detectable; 100 bytes followed
        // by a closed connection must not pass for a complete body.
        response.set_content_provider(1000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write(std::string(100, 'a').data(), 100);
                                          return false;  // closes the connection 900 bytes early
                                      });
    });
    server.start();

    const auto response = http::get_all(server.url("/short"), kLimits);

    ASSERT_FALSE(response.has_value());
    // The head had arrived whole, so the break belongs to the body.
    EXPECT_EQ(response.error().stage, http::Stage::Body);
    EXPECT_FALSE(response.error().message.empty());
}

// Three routes separate the stall limit from an overall one: silence before the head, silence in
// mid-body, and a slow but steady body that takes longer than the limit in total. Only the two
// silent ones may fail.
TEST(HttpClient, EveryWaitForDataHasTheStallLimitButTheRequestAsAWholeHasNone) {
    TestServer server;
    Gate gate;
    server.routes().Get("/silent-head", [&](const httplib::Request&, httplib::Response& response) {
        gate.wait(5s);
        response.set_content("late", "application/octet-stream");
    });
    server.routes().Get("/silent-body", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The first call, at offset 0, sends 500 bytes at once;
                                          // the second, at offset 500, stays silent for longer
                                          // than the 1 s limit.
                                          if (offset > 0) gate.wait(5s);
                                          sink.write(std::string(500, 'a').data(), 500);
                                          return true;
                                      });
    });
    server.routes().Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](std::size_t offset, httplib::DataSink& sink) {
                                                  // Four chunks of two bytes, each after 300 ms, bring
                                                  // the offset to 8; the next call ends the body.
                                                  if (offset >= 8) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  std::this_thread::sleep_for(300ms);
                                                  sink.write("ab", 2);
                                                  return true;
                                              });
    });
    server.start();
    http::Limits limits;
    // Longer than the 300 ms between chunks, shorter than the 5 s of silence and shorter than the
    // 1.2 s of the whole trickle.
    limits.stall_timeout = 1s;

    struct Case {
        const char* path;
        std::optional<http::Stage> failure;
    };
    const Case cases[] = {
        {"/silent-head", http::Stage::Request},
        {"/silent-body", http::Stage::Body},
        {"/trickle",
         std::nullopt},  // 1.2 s at least in all (the server's own pauses), never 1 s without data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        const auto response = http::get_all(server.url(c.path), limits);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (c.failure) {
            // The server would have answered after 5 s: a failure naming the stall limit is that limit's.
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().stage, *c.failure);
            // The same text for both stages; only the stage tells whether the head or the body was
            // awaited.
            EXPECT_EQ(response.error().message, "read timed out: no data for 1 s");
        } else {
            ASSERT_TRUE(response.has_value()) << response.error().message;
            EXPECT_EQ(response->body, "abababab");
            EXPECT_GT(elapsed, limits.stall_timeout) << "the request as a whole outlasted the stall limit";
        }
    }
    // Lets a handler that is still held at the gate go on instead of sitting out its 5 s.
    gate.open();
}

TEST(HttpClient, AnOverallLimitEndsARequestThatTricklesForEver) {
    TestServer server;
    Gate gate;
    serve_drip(server, gate);  // never a stall, and never an end
    server.start();
    http::Limits limits;
    limits.stall_timeout = 10s;  // far from the drip's pauses, even on a busy machine
    // Long enough for the head to arrive first, so the failure falls in the body; about seven
    // bytes have dripped by then.
    limits.overall_timeout = 1500ms;

    const auto started = std::chrono::steady_clock::now();
    const auto response = http::get_all(server.url("/drip"), limits);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // The transfer library's own text for its overall limit, not the stall limit's.
    ASSERT_FALSE(response.has_value());
    // Data was already flowing when the limit struck, hence Body and not Request.
    EXPECT_EQ(response.error().stage, http::Stage::Body);
    EXPECT_NE(response.error().message.find("Operation timed out after"), std::string::npos)
        << response.error().message;
    EXPECT_EQ(response.error().message.find("no data for"), std::string::npos) << response.error().message;
    // Without the limit the drip never ends; any bound well below the test's own time-out shows it held.
    EXPECT_LT(elapsed, 30s);
    gate.open();
}

// Connecting has to include the TLS handshake. If the limit ended with the TCP connection, which
// succeeds here at once, the request would hang until the 60 s stall limit.
TEST(HttpClient, TheConnectLimitCoversAStalledTlsHandshake) {
    // A port that takes connections into its queue but never answers: TCP connects, TLS waits for ever.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind picks a free one and getsockname reads it back for the
    // address below. The length is passed by pointer because getsockname also writes to it.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m";
    http::Limits limits;
    limits.connect_timeout = 600ms;
    limits.stall_timeout = 60s;  // must not be the limit that ends it

    const auto started = std::chrono::steady_clock::now();
    const auto response = http::get_all(url, limits);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ::close(listener);

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Request);
    EXPECT_NE(response.error().message.find("timeout"), std::string::npos) << response.error().message;
    // Well above the 600 ms connect limit and well below the 60 s stall limit, so passing shows
    // which of the two applied.
    EXPECT_LT(elapsed, 10s);
}

// A caller ends a transfer by returning an error from either callback. Its text must come back
// unchanged, under a stage of its own, so that a full disk is not mistaken for a network failure.
TEST(HttpClient, ASinkErrorAbortsWithItsOwnText) {
    TestServer server;
    server.routes().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(5000, 'x'), "application/octet-stream");
    });
    server.start();
    const auto refuse = [](std::string text) -> std::expected<void, std::string> {
        return std::unexpected(text);
    };

    // Refusing at the head ends the request before the body is wanted, so on_data can stay empty.
    const auto head_refused =
        http::get(server.url("/file"), kLimits,
                  {.on_head = [&](const http::Head&) { return refuse("no space"); }, .on_data = {}});
    ASSERT_FALSE(head_refused.has_value());
    EXPECT_EQ(head_refused.error().stage, http::Stage::Sink);
    EXPECT_EQ(head_refused.error().message, "no space");

    // An empty on_head is allowed as well: the head is then passed over and the first chunk is the
    // first thing the caller sees.
    const auto chunk_refused =
        http::get(server.url("/file"), kLimits,
                  {.on_head = {}, .on_data = [&](std::span<const char>) { return refuse("disk full"); }});
    ASSERT_FALSE(chunk_refused.has_value());
    EXPECT_EQ(chunk_refused.error().stage, http::Stage::Sink);
    EXPECT_EQ(chunk_refused.error().message, "disk full");
}

// Covers relative targets, the usual redirect statuses, a change of server, a status that is not
// followed and a target with a scheme the client does not speak. The final address and body show
// where each chain ended.
TEST(HttpClient, FollowsRedirectsLikeABrowserWould) {
    TestServer other;
    other.routes().Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("other server", "text/plain");
    });
    other.start();
    TestServer server;
    server.routes().Get("/a/relative", [](const httplib::Request&, httplib::Response& response) {
        // Resolved against the address of the request: from /a/relative, "../b/target" leads to
        // /b/target.
        response.set_redirect("../b/target", 301);
    });
    server.routes().Get("/b/target", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("target", "text/plain");
    });
    // Every redirect status, each with a body of its own that must not become the answer.
    for (const int status : {302, 303, 307}) {
        server.routes().Get("/status-" + std::to_string(status),
                            [status](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect("/b/target", status);
                                // If bodies of intermediate answers were passed on, the result
                                // would be "redirect body" in front of "target".
                                response.set_content("redirect body", "text/plain");
                            });
    }
    server.routes().Get("/cross", [&](const httplib::Request&, httplib::Response& response) {
        // The other server listens on a port of its own, so this hop needs a new connection.
        response.set_redirect(other.url("/elsewhere"), 308);
    });
    server.routes().Get("/multiple-choices", [](const httplib::Request&, httplib::Response& response) {
        // The Location header alone must not trigger a redirect; the status decides.
        response.set_redirect("/b/target", 300);  // not a redirect to follow: the answer itself
        response.set_content("choices", "text/plain");
    });
    server.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
        // The scheme check has to be repeated for redirect targets, or a server could send the
        // client to a protocol that is refused when asked for directly.
        response.set_redirect("ftp://127.0.0.1/file", 302);
    });
    server.start();

    struct Case {
        const char* path;
        std::string final_url;  // empty: a request failure
        std::string body;
    };
    const Case cases[] = {
        {"/a/relative", server.url("/b/target"), "target"},
        {"/status-302", server.url("/b/target"), "target"},
        {"/status-303", server.url("/b/target"), "target"},
        {"/status-307", server.url("/b/target"), "target"},
        {"/cross", other.url("/elsewhere"), "other server"},
        {"/multiple-choices", server.url("/multiple-choices"), "choices"},
        {"/to-ftp", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = http::get_all(server.url(c.path), kLimits);
        if (c.final_url.empty()) {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().stage, http::Stage::Request);
            // The message names the redirect's target, not the address first asked for.
            EXPECT_EQ(response.error().message, "unsupported scheme \"ftp\" in \"ftp://127.0.0.1/file\"");
            continue;
        }
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->head.url, c.final_url);
        EXPECT_EQ(response->body, c.body);
    }
}

// The list holds an empty text, a text that is no address, two host and port pairs without a
// scheme, two foreign schemes and an http address without a host.
TEST(HttpClient, RefusesAddressesThatAreNotHttpBeforeAnyConnection) {
    const std::string addresses[] = {"",
                                     "not an address",
                                     "127.0.0.1:8080/m",
                                     "localhost:8080/m",
                                     "ftp://127.0.0.1/m",
                                     "file:///etc/hostname",
                                     "http://"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const auto response = http::get_all(address, kLimits);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().stage, http::Stage::Request);
        // The wording differs from one kind of address to another, so only the presence of a text
        // is required.
        EXPECT_FALSE(response.error().message.empty());
    }
}

// A refusal is a definite answer from the system, so it must be reported without waiting for the
// connect limit.
TEST(HttpClient, ARefusedConnectionFailsAtOnce) {
    RefusedPort refused;
    http::Limits limits;
    limits.connect_timeout = 60s;  // "at once": long before this limit, which is never waited for
    const auto started = std::chrono::steady_clock::now();
    const auto response = http::get_all(refused.url("/m"), limits);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Request);
    // The error names the host, so a log line made from it shows which server could not be
    // reached.
    EXPECT_NE(response.error().message.find("127.0.0.1"), std::string::npos) << response.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The proxy is the system resolver's (tests/http/proxy_test.cpp), never libcurl's own reading of the
// environment: a variable that libcurl would follow and the system's resolver does not changes nothing.
TEST(HttpClient, LibcurlsOwnReadingOfTheEnvironmentsProxySettingsIsOff) {
    TestServer server;
    server.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("direct", "text/plain");
    });
    server.start();
    // Nothing accepts connections here: if the variable were obeyed, the request would fail
    // instead of answering "direct".
    RefusedPort proxy;
    // Both spellings are set, replacing earlier values. The no_proxy variables are cleared as
    // well, since an exemption for the loopback address would let the test pass even if the proxy
    // setting were followed.
    for (const char* name : {"all_proxy", "ALL_PROXY"}) ::setenv(name, proxy.url("").c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    const auto response = http::get_all(server.url("/m"), kLimits);

    // Environment variables belong to the whole process, so they are removed before the first
    // assertion: a failed ASSERT returns at once and would leave them set for later tests.
    for (const char* name : {"all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "direct");
}

// The two servers differ only in their certificate and body, so the trusted one proves that https
// works at all and the other's failure can be put down to the certificate.
TEST(HttpClient, VerifiesServerCertificatesAgainstTheTrustedCa) {
    TestServer trusted(TestServer::Tls::TrustedCertificate);
    trusted.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    trusted.start();
    TestServer untrusted(TestServer::Tls::UntrustedCertificate);
    untrusted.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("impostor", "text/plain");
    });
    untrusted.start();

    const auto good = http::get_all(trusted.url("/m"), kLimits);
    ASSERT_TRUE(good.has_value()) << good.error().message;
    EXPECT_EQ(good->body, "secure");

    const auto bad = http::get_all(untrusted.url("/m"), kLimits);
    ASSERT_FALSE(bad.has_value());
    // The handshake fails before any HTTP answer exists, so nothing of the "impostor" body can
    // reach the caller.
    EXPECT_EQ(bad.error().stage, http::Stage::Request);
    EXPECT_NE(bad.error().message.find("certificate"), std::string::npos) << bad.error().message;
}

// The clock must run on across redirects. If each hop started with a fresh limit, a chain of
// moderately slow servers could hold a request for any length of time.
TEST(HttpClient, TheOverallLimitHoldsForTheWholeRedirectChain) {
    TestServer server;
    // Four hops of at least 0.8 s each (the server's own pauses): every hop is within 2 s, the chain is not.
    for (int hop = 0; hop < 4; ++hop) {
        server.routes().Get(
            "/hop" + std::to_string(hop), [hop](const httplib::Request&, httplib::Response& response) {
                std::this_thread::sleep_for(800ms);
                // Hops 0 to 2 lead to the next one and hop 3 leads to /end. The pauses alone add
                // up to 3.2 s, so the 2 s limit strikes during the third hop at the latest,
                // between 1.6 s and 2.4 s.
                response.set_redirect(hop < 3 ? "/hop" + std::to_string(hop + 1) : std::string("/end"), 302);
            });
    }
    server.routes().Get("/end", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("too late", "text/plain");
    });
    server.start();
    http::Limits limits;
    limits.overall_timeout = 2s;

    const auto response = http::get_all(server.url("/hop0"), limits);

    ASSERT_FALSE(response.has_value()) << response->body;
    // Only redirects have been answered so far, no final head, so the failure counts as a request
    // failure.
    EXPECT_EQ(response.error().stage, http::Stage::Request);
    EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
}

// A hop after a slow one gets only what is left of the overall limit, not the whole limit again. The transfer
// library names the limit it stopped at; the margin between what is left (at most 1.5 s) and the whole
// limit (3 s) is far beyond any scheduling delay.
TEST(HttpClient, AHopAfterASlowOneGetsOnlyWhatIsLeftOfTheOverallLimit) {
    TestServer server;
    Gate gate;
    server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
        // Uses up at least half of the 3 s limit before the redirect is even sent.
        std::this_thread::sleep_for(1500ms);
        response.set_redirect("/held", 302);
    });
    server.routes().Get("/held", [&gate](const httplib::Request&, httplib::Response& response) {
        // Held far longer than what is left, so that the overall limit and not the server ends
        // this hop.
        gate.wait(20s);
        response.set_content("too late", "text/plain");
    });
    server.start();
    http::Limits limits;
    limits.stall_timeout = 30s;
    limits.overall_timeout = 3s;

    const auto response = http::get_all(server.url("/slow"), limits);
    // Opened before the assertions, because a failed ASSERT would return and leave the handler
    // held.
    gate.open();

    ASSERT_FALSE(response.has_value()) << response->body;
    const std::string& message = response.error().message;
    const auto at = message.find("timed out after ");
    ASSERT_NE(at, std::string::npos) << message;
    // Reads the number that follows the phrase, and stol stops at the first character that is no
    // digit: "timed out after 1480 milliseconds" gives 1480.
    const long stopped_after_ms = std::stol(message.substr(at + std::string_view("timed out after ").size()));
    // A hop that had been granted the whole limit again would report 3000 ms or more.
    EXPECT_LT(stopped_after_ms, 3000) << message;
}

// With https_stays_https set, a chain that has begun with https may not continue over http;
// without it the same redirect is followed. Moving up from http to https is allowed even with the
// flag.
TEST(HttpClient, ARedirectFromHttpsToHttpIsRefusedWhereAsked) {
    TestServer plain;
    plain.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "text/plain");
    });
    TestServer secure(TestServer::Tls::TrustedCertificate);
    secure.routes().Get("/down", [&](const httplib::Request&, httplib::Response& response) {
        // The target address is built when the request arrives, so the two servers can refer to
        // each other in routes registered before either has started.
        response.set_redirect(plain.url("/m"), 302);
    });
    secure.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    plain.routes().Get("/up", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(secure.url("/m"), 302);
    });
    plain.start();
    secure.start();

    struct Case {
        std::string url;
        bool https_stays_https;
        std::string body;  // empty: refused
    };
    const Case cases[] = {
        {secure.url("/down"), true, ""},
        {secure.url("/down"), false, "plain"},
        {plain.url("/up"), true, "secure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.https_stays_https ? " (https stays https)" : ""));
        http::Limits limits;
        limits.https_stays_https = c.https_stays_https;
        const auto response = http::get_all(c.url, limits);
        if (c.body.empty()) {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().stage, http::Stage::Request);
            // The message gives both ends of the refused step: the https address that sent the
            // redirect and the http address it pointed to.
            EXPECT_EQ(response.error().message,
                      secure.url("/down") + ": redirect from https to " + plain.url("/m") + " refused");
        } else {
            ASSERT_TRUE(response.has_value()) << response.error().message;
            EXPECT_EQ(response->body, c.body);
        }
    }
}

// A stall limit alone can be defeated by one byte now and then, as it starts again with every
// byte. The minimum rate looks at how much arrives over a window instead.
TEST(HttpClient, AMinimumRateEndsATransferThatNeverStallsButBarelyMoves) {
    TestServer server;
    Gate gate;
    serve_drip(server, gate);  // never a stall of the 10 s limit, never 1 KiB a second either
    server.start();
    http::Limits limits;
    limits.stall_timeout = 10s;
    // The drip gives about 5 bytes a second, so some 10 bytes in a 2 s window where 2048 would be
    // needed.
    limits.minimum_rate = http::Limits::MinimumRate{.bytes_per_second = 1024, .window = 2s};

    const auto response = http::get_all(server.url("/drip"), limits);

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Body);
    // This text sets the failure apart from a stall, whose message speaks of "no data for".
    EXPECT_NE(response.error().message.find("too slow"), std::string::npos) << response.error().message;
    gate.open();
}

// A resumed download asks for a range of a file that may have moved. If the headers were lost at
// the redirect, the final server would send the whole file instead of the rest.
TEST(HttpClient, RequestHeadersOfTheCallersOwnGoWithEveryHopOfARedirect) {
    TestServer server;
    std::vector<std::pair<std::string, std::string>> seen;  // path, then Range and If-Range as received
    std::mutex mutex;
    const auto note = [&](const httplib::Request& request) {
        // Handlers run on the server's threads while the test reads the list on its own, hence the
        // lock on both sides.
        const std::lock_guard lock(mutex);
        seen.emplace_back(request.path,
                          request.get_header_value("Range") + "|" + request.get_header_value("If-Range"));
    };
    server.routes().Get("/moved", [&](const httplib::Request& request, httplib::Response& response) {
        note(request);
        response.set_redirect("/file");
    });
    server.routes().Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
        note(request);
        // This handler does not act on the range itself; the test is about which headers arrive,
        // not about partial answers.
        response.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    server.start();

    const http::RequestHeaders headers{{"Range", "bytes=500-"}, {"If-Range", "\"v1\""}};
    std::string body;
    const http::Sink sink{
        .on_head = nullptr,
        .on_data = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
            body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    const auto head = http::get(server.url("/moved"), kLimits, sink, headers);

    ASSERT_TRUE(head.has_value()) << head.error().message;
    {
        // Held in a block of its own so that it is released before the next request: the handler
        // takes the same mutex, and the client would otherwise wait for an answer that cannot
        // come.
        const std::lock_guard lock(mutex);
        const std::vector<std::pair<std::string, std::string>> expected{{"/moved", "bytes=500-|\"v1\""},
                                                                        {"/file", "bytes=500-|\"v1\""}};
        EXPECT_EQ(seen, expected);
        // Emptied so that the last comparison sees the second request alone.
        seen.clear();
    }
    // Without headers of its own a request carries none of them.
    ASSERT_TRUE(http::get_all(server.url("/file"), kLimits).has_value());
    const std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"/file", "|"}}));
}

// A connection that ends after the request went out but before the answer's head is whole is a break
// (Stage::Head, which the download asks again), not a server that cannot be reached (Stage::Request).
TEST(HttpClient, AConnectionClosedBeforeTheHeadIsWholeIsABreak) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nETag: \"v1\"\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
        http::Stage stage;
    };
    // The blank line that ends the head marks the boundary: anything cut before it is a Head
    // failure, even when nothing came at all, and anything cut after it a Body failure. The last
    // case sends 3 of the promised 5000 bytes.
    const Case cases[] = {
        {"nothing at all", "", http::Stage::Head},
        {"a status line only", head.substr(0, 17), http::Stage::Head},
        {"part of the headers", head.substr(0, 40), http::Stage::Head},
        {"the whole head, part of the body", head + "abc", http::Stage::Body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers each connection with these bytes (perhaps a head cut short), then closes it.
        const dunekit::testing::RawServer server([&c](const std::string&) { return c.answer; });
        const auto response = http::get_all(server.url("/file"), kLimits);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().stage, c.stage) << response.error().message;
        EXPECT_FALSE(response.error().message.empty());
    }
    // The counterpart: here the connection itself fails, so asking again at once is a different
    // matter from resuming after a break, and the stage must tell the two apart.
    RefusedPort refused;
    const auto response = http::get_all(refused.url("/file", "http"), kLimits);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Request) << "no request went out";
}
