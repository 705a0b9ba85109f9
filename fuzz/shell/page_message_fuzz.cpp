// The page's command envelopes against a plain reading of the same JSON document: an accepted message is
// an object whose "kind" is "command" or "window", whose name member is a text, and whose args are an
// object (the document's, or an empty one when missing or null); every such document is accepted. The
// reply envelopes are JSON that carries the value or text unchanged.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json_reference.hpp"
#include "require.hpp"
#include "shell/page_messages.hpp"
#include "unicode_reference.hpp"

namespace {

using dunekit::fuzz::require;
using dunekit::shell::PageMessage;
using json = nlohmann::json;

std::optional<PageMessage> message_of(const json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto kind = document.find("kind");
    if (kind == document.end() || !kind->is_string()) return std::nullopt;
    PageMessage message;
    std::string name_key;
    if (*kind == "command") {
        message.kind = PageMessage::Kind::Command;
        name_key = "command";
    } else if (*kind == "window") {
        message.kind = PageMessage::Kind::Window;
        name_key = "op";
    } else {
        return std::nullopt;
    }
    const auto name = document.find(name_key);
    if (name == document.end() || !name->is_string()) return std::nullopt;
    message.name = name->get<std::string>();
    const auto args = document.find("args");
    if (args == document.end() || args->is_null())
        message.args = json::object();
    else if (args->is_object())
        message.args = *args;
    else
        return std::nullopt;
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = dunekit::shell::parse_page_message(text);
    if (message) require(message->args.is_object(), "the args of an accepted message are an object");

    if (dunekit::fuzz::beyond_the_reference(text)) return 0;
    const json document = dunekit::fuzz::json_document(text);
    const auto expected = document.is_discarded() ? std::nullopt : message_of(document);
    require(message.has_value() == expected.has_value(), "accepted exactly when the document is a message");
    if (message) {
        require(message->kind == expected->kind && message->name == expected->name &&
                    message->args == expected->args,
                "the message holds the document's kind, name and args");
        const json reply = json::parse(dunekit::shell::ok_envelope(message->args.dump()), nullptr, false);
        require(reply.is_object() && reply.size() == 1 && reply.value("ok", json()) == message->args,
                "the ok envelope carries the value");
    }

    const json error = json::parse(dunekit::shell::error_envelope(text), nullptr, false);
    require(error.is_object() && error.size() == 1 && error.contains("error") && error["error"].is_string(),
            "the error envelope is an object with one text");
    if (dunekit::fuzz::code_points(text))
        require(error["error"].get<std::string>() == text, "the error envelope carries UTF-8 text unchanged");
    return 0;
}
