#pragma once
// The wire format between the page and the shell, independent of the web view:
// the page posts {"kind":"command","command":…,"args":{…}} or {"kind":"window","op":…,"args":{…}} as JSON
// text and receives {"ok":<value>} or {"error":"text"}; events are delivered by a script call.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dunekit::shell {

struct PageMessage {
    enum class Kind { Command, Window };
    Kind kind = Kind::Command;
    std::string name;     // command name or window operation
    nlohmann::json args;  // always an object
};

std::expected<PageMessage, std::string> parse_page_message(std::string_view text);
// The same for a message already parsed as JSON.
std::expected<PageMessage, std::string> page_message_from_json(const nlohmann::json& json);

// Wraps a command's JSON result (already JSON text) or an error text into the reply envelope.
std::string ok_envelope(std::string_view json_value);
std::string error_envelope(std::string_view text);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace dunekit::shell
