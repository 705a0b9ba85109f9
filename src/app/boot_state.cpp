#include "app/boot_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"

namespace dunekit::app {

std::string boot_state_json(const UpdaterState& state) {
    const auto pending = state.pending();
    // Written member by member so the order on the wire is fixed.
    return fmt::format(R"({{"mode":"{}","version":{},"manifest":{}}})", pending ? "update" : "splash",
                       nlohmann::json(APP_VERSION).dump(),
                       pending ? update::manifest_to_page_json(*pending) : "null");
}

}  // namespace dunekit::app
