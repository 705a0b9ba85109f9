/*
 * Takes the page's numbered messages to their answers. PageRequestRouter holds incoming texts
 * until the setup is done, then parses each and passes it to the window operations or to the
 * command dispatcher. The number read by the parser travels with the request, and the reply
 * functions put it into the answer.
 */
#include "shell/page_requests.hpp"

#include <memory>

#include <fmt/format.h>

namespace dunekit::shell {
namespace {

// Bytes that are not valid UTF-8 become replacement characters; the default handling of dump()
// would throw instead.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<PageRequest, PageRequestError> parse_page_request(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(PageRequestError{{}, "malformed message"});
    // Malformed text yields a discarded value here instead of an exception, and that is not an
    // object, so the next test catches it.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::unexpected(PageRequestError{{}, "malformed message"});
    const auto id = json.find("id");
    // The page counts from 1 with whole numbers; anything else cannot be matched by it.
    if (id == json.end() || !id->is_number_unsigned())
        return std::unexpected(PageRequestError{{}, "message without id"});
    // Copied out first, as the erase below invalidates the iterator.
    const std::uint64_t number = id->get<std::uint64_t>();
    json.erase("id");
    auto message = page_message_from_json(json);
    // From here on an error carries the number, so the page gets an answer to it.
    if (!message) return std::unexpected(PageRequestError{number, message.error()});
    return PageRequest{number, std::move(*message)};
}

std::string ok_reply(std::uint64_t id, std::string_view json_value) {
    // Doubled braces print as single ones: id 7 with the value null gives {"id":7,"ok":null}.
    return fmt::format(R"({{"id":{},"ok":{}}})", id, json_value);
}

std::string error_reply(std::uint64_t id, std::string_view text) {
    return fmt::format(R"({{"id":{},"error":{}}})", id, json_string(text));
}

void PageRequestRouter::receive(std::string text) {
    if (!setup_done_) {
        waiting_.push_back(std::move(text));
        return;
    }
    serve(text);
}

void PageRequestRouter::setup_done() {
    // The flag goes up before the queue is served, and exchange() empties the queue first, so a
    // message that arrives during the loop is served and not added to the list being walked.
    setup_done_ = true;
    for (const auto& text : std::exchange(waiting_, {})) serve(text);
}

void PageRequestRouter::serve(const std::string& text) {
    auto request = parse_page_request(text);
    if (!request) {
        if (request.error().id) web_view_.post(error_reply(*request.error().id, request.error().text));
        return;
    }
    const std::uint64_t id = request->id;
    if (request->message.kind == PageMessage::Kind::Window) {
        PageWindow* window = web_view_.window ? web_view_.window() : nullptr;
        const auto done = window ? run_page_window_operation(*window, window_grant_, request->message)
                                 : Status(std::unexpected("window closed"));
        web_view_.post(done ? ok_reply(id, "null") : error_reply(id, done.error()));
        return;
    }
    // A command may answer later and from another thread (the download); the answer goes back to the UI
    // thread, where the web view may be touched.
    Invocation invocation{request->message.name, std::move(request->message.args), app_,
                          [id, post = web_view_.post, run_on_ui = web_view_.run_on_ui](Reply answer) {
                              std::string reply =
                                  answer ? ok_reply(id, *answer) : error_reply(id, answer.error());
                              run_on_ui([post, reply = std::move(reply)] { post(reply); });
                          }};
    // False means nobody has answered, so the one answer is given here.
    if (!dispatcher_(invocation))
        invocation.respond(std::unexpected(unknown_command_error(invocation.command)));
}

}  // namespace dunekit::shell
