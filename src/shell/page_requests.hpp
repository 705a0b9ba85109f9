#pragma once
// The page's messages where the web view has no reply channel (WebView2): each message carries a number
// that its answer repeats, so the page can match answers that arrive in any order.
//   page: {"id":7,"kind":"command","command":"get_boot_state","args":{}}
//   host: {"id":7,"ok":{…}} or {"id":7,"error":"text"}
// The router answers them the same way on every such web view; the backend gives it a way to post a
// text to the page and a way to run code on the UI thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_bridge.hpp"
#include "shell/page_messages.hpp"
#include "shell/shell.hpp"

namespace dunekit::shell {

struct PageRequest {
    std::uint64_t id = 0;
    PageMessage message;
};

struct PageRequestError {
    std::optional<std::uint64_t> id;  // none when the message names no usable id: it cannot be answered
    std::string text;
};

std::expected<PageRequest, PageRequestError> parse_page_request(std::string_view text);

// The answer to request `id`: a command's JSON result (already JSON text) or an error text.
std::string ok_reply(std::uint64_t id, std::string_view json_value);
std::string error_reply(std::uint64_t id, std::string_view text);

class PageRequestRouter {
  public:
    struct WebView {
        // Sends an answer's text to the page. Called on the UI thread only.
        std::function<void(std::string text)> post;
        // Runs the function on the UI thread: at once when called there, else queued to it.
        std::function<void(std::function<void()>)> run_on_ui;
        // The page's window, or null once it is gone.
        std::function<PageWindow*()> window;
    };

    PageRequestRouter(App& app, Dispatcher dispatcher, std::vector<std::string> window_grant,
                      WebView web_view)
        : app_(app),
          dispatcher_(std::move(dispatcher)),
          window_grant_(std::move(window_grant)),
          web_view_(std::move(web_view)) {}

    // A message from the page, on the UI thread. Until setup_done() it waits, in arrival order.
    void receive(std::string text);
    // The setup's last step has run: the waiting messages are served, in order, and every later one at once.
    void setup_done();

  private:
    void serve(const std::string& text);

    App& app_;
    Dispatcher dispatcher_;
    std::vector<std::string> window_grant_;
    WebView web_view_;
    bool setup_done_ = false;  // UI thread only, like the queue
    std::vector<std::string> waiting_;
};

}  // namespace dunekit::shell
