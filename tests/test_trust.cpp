// The HTTPS tests' trust: their throwaway CA only (see test_pki.cmake), in place of the system's store.
#include "http/curl/trust.hpp"

namespace dunekit::http {

std::optional<std::string> ca_file_override() {
    return std::string(DUNEKIT_TEST_PKI_DIR) + "/ca.pem";
}

}  // namespace dunekit::http
