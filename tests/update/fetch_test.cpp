#include "update/fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "build_config.hpp"
#include "test_server.hpp"
#include "update_log_file.hpp"

using dunekit::testing::RefusedPort;
using dunekit::testing::TestServer;
using dunekit::update::fetch_manifest;
using dunekit::update::UpdateManifest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

namespace {

struct Fetched {
    std::optional<UpdateManifest> manifest;
    std::vector<std::string> log;
};

Fetched fetch(const std::string& url) {
    dunekit::testing::clear_update_log();
    auto manifest = fetch_manifest(url);
    return {std::move(manifest), dunekit::testing::read_update_log()};
}

UpdateManifest manifest(std::string version, std::string date = "", std::vector<std::string> notes = {},
                        std::string download_url = "") {
    if (download_url.empty())
        download_url = std::string(dunekit::UPDATE_BASE_URL) + "/version/" + version + "/dunekit.exe";
    return UpdateManifest{std::move(version), std::move(date), std::move(notes), std::move(download_url)};
}

void serve_text(TestServer& server, const std::string& path, std::string body,
                std::string type = "application/json") {
    server.routes().Get(path, [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                               httplib::Response& response) {
        response.set_content(body, type);
    });
}

}  // namespace

TEST(FetchManifest, AnHttpAddressGetsAnHttpsSecondChance) {
    TestServer server(TestServer::Tls::TrustedCertificate);  // plain HTTP to it fails, HTTPS answers
    serve_text(server, "/update/load/lastversion", R"({"version":"0.2.0"})");
    server.start();

    const auto fetched = fetch(server.url("/update/load/lastversion", "http"));

    EXPECT_THAT(fetched.log,
                ElementsAre("GET " + server.url("/update/load/lastversion", "http"), StartsWith("GET err: "),
                            "GET " + server.url("/update/load/lastversion"),
                            R"(body_len=19 head="{\"version\":\"0.2.0\"}")"));
    EXPECT_EQ(fetched.manifest, manifest("0.2.0"));
}

TEST(FetchManifest, AnHttpsAddressNeverFallsBackToPlainHttp) {
    TestServer server;  // would answer over plain HTTP on the same port
    serve_text(server, "/update/load/lastversion", R"({"version":"0.2.0"})");
    server.start();

    const auto fetched = fetch(server.url("/update/load/lastversion", "https"));

    EXPECT_THAT(fetched.log, ElementsAre("GET " + server.url("/update/load/lastversion", "https"),
                                         StartsWith("GET err: ")));
    EXPECT_FALSE(fetched.manifest);
}

TEST(FetchManifest, TheDefaultHttpsAddressIgnoresAServerOnPlainHttp) {
    // The default ports 443 and 80 are the one way to give the two schemes of one address different
    // servers.
    if (!dunekit::testing::nothing_listens_on(443)) GTEST_SKIP() << "something listens on port 443";
    TestServer server(TestServer::Tls::Off, 80);
    if (!server.bound()) GTEST_SKIP() << "port 80 on 127.0.0.1 is not available";
    int requests = 0;
    server.routes().Get("/update/load/lastversion",
                        [&](const httplib::Request&, httplib::Response& response) {
                            ++requests;
                            response.set_content("0.3", "text/plain");
                        });
    server.start();

    const auto fetched = fetch("https://127.0.0.1/update/load/lastversion");

    EXPECT_THAT(fetched.log,
                ElementsAre("GET https://127.0.0.1/update/load/lastversion", StartsWith("GET err: ")));
    EXPECT_FALSE(fetched.manifest);
    EXPECT_EQ(requests, 0);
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
    serve_text(server, "/m",
               R"({"version":"1.0.0","date":"2024-10-07","notes":["Neu"],"download_url":"https://x/d.exe"})");
    server.start();

    const auto fetched = fetch(server.url("/m"));

    ASSERT_EQ(fetched.log.size(), 2u) << ::testing::PrintToString(fetched.log);
    EXPECT_EQ(fetched.log[0], "GET " + server.url("/m"));
    EXPECT_THAT(fetched.log[1], StartsWith("body_len=88 head="));
    EXPECT_EQ(fetched.manifest, manifest("1.0.0", "2024-10-07", {"Neu"}, "https://x/d.exe"));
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
    server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/gone", 301);
    });
    server.start();

    const auto four = fetch(server.url("/r/4"));
    EXPECT_THAT(four.log, ElementsAre("GET " + server.url("/r/4"), R"(body_len=3 head="1.4")"));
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
    server.start();

    const auto fetched = fetch(server.url("/m"));

    EXPECT_THAT(fetched.log, ElementsAre("GET " + server.url("/m"), R"(body_len=3 head="2.0")"));
    EXPECT_EQ(fetched.manifest, manifest("2.0"));
}

TEST(FetchManifest, DecodesAGzipAnswer) {
    TestServer server;
    std::promise<std::string> encoding;
    std::atomic<bool> logged = false;
    const std::string notes =
        R"(["Schnellerer Start","Schnellerer Start","Schnellerer Start","Schnellerer Start"])";
    serve_text(server, "/m", R"({"version":"0.9","notes":)" + notes + "}");
    // The server logs after the response has gone out, possibly after the client is done.
    server.routes().set_logger([&](const httplib::Request&, const httplib::Response& response) {
        if (!logged.exchange(true)) encoding.set_value(response.get_header_value("Content-Encoding"));
    });
    server.start();

    const auto fetched = fetch(server.url("/m"));

    auto sent_encoding = encoding.get_future();
    ASSERT_EQ(sent_encoding.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sent_encoding.get(), "gzip");
    ASSERT_EQ(fetched.log.size(), 2u);
    EXPECT_THAT(fetched.log[1], StartsWith("body_len=107 head="));
    EXPECT_EQ(fetched.manifest, manifest("0.9", "", std::vector<std::string>(4, "Schnellerer Start")));
}

TEST(FetchManifest, ReadsTheThreeFormsOfAnswer) {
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
    for (std::size_t i = 0; i < std::size(cases); ++i) bodies["/" + std::to_string(i)] = cases[i].body;
    server.routes().Get(R"(/\d+)", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_content(bodies.at(request.path), "text/plain");
    });
    server.start();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string url = server.url("/" + std::to_string(i));
        const auto fetched = fetch(url);
        if (c.result) {
            EXPECT_THAT(fetched.log, ElementsAre("GET " + url, c.body_line));
            EXPECT_EQ(fetched.manifest, c.result);
        } else {
            EXPECT_THAT(fetched.log, ElementsAre("GET " + url, c.body_line, "parse failed",
                                                 "GET " + server.url("/" + std::to_string(i), "https"),
                                                 StartsWith("GET err: ")));
            EXPECT_FALSE(fetched.manifest);
        }
    }
}

TEST(FetchManifest, ABodyOverTenMebibytesIsAReadFailure) {
    constexpr std::size_t kLimit = 10 * 1024 * 1024;
    TestServer server;
    serve_text(server, "/limit", std::string(kLimit, 'x'), "text/plain");
    serve_text(server, "/over", std::string(kLimit + 1, 'x'), "text/plain");
    server.start();

    const auto at_limit = fetch(server.url("/limit"));
    EXPECT_THAT(
        at_limit.log,
        ElementsAre("GET " + server.url("/limit"), "body_len=10485760 head=\"" + std::string(80, 'x') + "\"",
                    "parse failed", "GET " + server.url("/limit", "https"), StartsWith("GET err: ")));

    const auto over = fetch(server.url("/over"));
    EXPECT_THAT(over.log, ElementsAre("GET " + server.url("/over"),
                                      "read body err: response body larger than 10485760 bytes",
                                      "GET " + server.url("/over", "https"), StartsWith("GET err: ")));
    EXPECT_FALSE(over.manifest);
}

TEST(FetchManifest, OnlyALowercaseHttpAddressGetsASecondCandidate) {
    RefusedPort refused;
    const std::string port = std::to_string(refused.port());
    const std::string addresses[] = {"https://127.0.0.1:" + port + "/m", "HTTP://127.0.0.1:" + port + "/m",
                                     "Http://127.0.0.1:" + port + "/m", "ftp://127.0.0.1:" + port + "/m",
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
}
