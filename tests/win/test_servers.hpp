#pragma once
// The addresses of the test servers that with_test_servers.py runs beside the Windows tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace dunekit::testing {

inline std::string server_address(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << variable << " is not set: run the test through with_test_servers.py";
        return "http://127.0.0.1:1";
    }
    return value;
}

inline std::string http_url(const std::string& path) {
    return server_address("DUNEKIT_TEST_HTTP") + path;
}

}  // namespace dunekit::testing
