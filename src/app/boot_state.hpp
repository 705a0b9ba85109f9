#pragma once

#include <string>

#include "app/updater_state.hpp"

namespace dunekit::app {

// The JSON answer of get_boot_state: {"mode":…,"version":…,"manifest":…} in this member order.
std::string boot_state_json(const UpdaterState& state);

}  // namespace dunekit::app
