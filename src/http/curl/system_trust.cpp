// The program's own answer: the system's trust store decides. In a library of its own, so that a test
// executable that defines ca_file_override() itself never pulls this definition in.
#include "http/curl/trust.hpp"

namespace dunekit::http {

std::optional<std::string> ca_file_override() {
    return std::nullopt;
}

}  // namespace dunekit::http
