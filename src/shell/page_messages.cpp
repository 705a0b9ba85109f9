#include "shell/page_messages.hpp"

#include <fmt/format.h>

namespace dunekit::shell {
namespace {

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    // The parser takes a NUL byte for the end of its input and would accept whatever follows it; a raw NUL
    // is never part of a JSON text.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("malformed message");
    return page_message_from_json(nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
}

std::expected<PageMessage, std::string> page_message_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return std::unexpected("malformed message");
    const auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string()) return std::unexpected("malformed message");

    PageMessage message;
    const char* name_key = nullptr;
    if (*kind == "command") {
        message.kind = PageMessage::Kind::Command;
        name_key = "command";
    } else if (*kind == "window") {
        message.kind = PageMessage::Kind::Window;
        name_key = "op";
    } else {
        return std::unexpected("malformed message");
    }
    const auto name = json.find(name_key);
    if (name == json.end() || !name->is_string()) return std::unexpected("malformed message");
    message.name = name->get<std::string>();

    const auto args = json.find("args");
    if (args == json.end() || args->is_null())
        message.args = nlohmann::json::object();
    else if (args->is_object())
        message.args = *args;
    else
        return std::unexpected("malformed message");
    return message;
}

std::string ok_envelope(std::string_view json_value) {
    return fmt::format(R"({{"ok":{}}})", json_value);
}

std::string error_envelope(std::string_view text) {
    return fmt::format(R"({{"error":{}}})", json_string(text));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // The payload travels as JSON text inside a string literal so member order and types survive.
    return fmt::format("window.__dunekitEvent && window.__dunekitEvent({}, {});", json_string(event),
                       json_string(payload_json));
}

}  // namespace dunekit::shell
