// The HTTP client as the program links it: no CA option of its own, so the system's trust store decides,
// and a CA that only the tests know is not trusted.
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "test_server.hpp"

using dunekit::testing::TestServer;
namespace http = dunekit::http;

TEST(SystemTrust, AServerCertifiedByACaOutsideTheSystemsStoreIsRefused) {
    TestServer server(TestServer::Tls::TrustedCertificate);
    server.routes().Get("/m", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("only the tests trust this", "text/plain");
    });
    server.start();

    const auto response = http::get_all(server.url("/m"), http::Limits{});

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, http::Stage::Request);
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
}
