// The whole GTK shell, end to end, against a real X server (run under Xvfb by CTest): a small page served
// from memory talks to a dispatcher; an event is emitted from another thread; the application is ended
// from another thread with an exit code that tells the outcome. The shell ends the process itself, so the
// checks report through that exit code and one line on stderr.

#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace {

using dunekit::shell::App;
using dunekit::shell::Invocation;
using nlohmann::json;

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kTimedOut = 2;

// The page: checks what the shell answers and reports it back; listens for one event.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const handler = window.webkit.messageHandlers.dunekit;
const send = (message) => handler.postMessage(JSON.stringify(message)).then(JSON.parse);
window.__dunekitEvent = (name, payload) => {
  send({ kind: 'command', command: 'got_event', args: { name, payload } });
};
(async () => {
  const first = await send({ kind: 'command', command: 'first', args: {} });
  const unknown = await send({ kind: 'command', command: 'First', args: {} });
  const badArgument = await send({ kind: 'command', command: 'echo', args: { text: 5 } });
  const echo = await send({ kind: 'command', command: 'echo', args: { text: 'Grüße "x"' } });
  const refused = await send({ kind: 'window', op: 'set_fullscreen' });
  await send({ kind: 'command', command: 'report', args: { first, unknown, badArgument, echo, refused } });
  await send({ kind: 'command', command: 'emit_from_thread', args: {} });
})();
</script></body></html>)";

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(text.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

std::atomic<bool> setup_returned{false};

void finish(App& app, int code, const std::string& why) {
    std::fprintf(stderr, "shell round trip: %s\n", why.c_str());
    app.exit(code);
}

bool dispatch(Invocation& invocation) {
    App& app = invocation.app;
    const std::string& name = invocation.command;
    if (name == "first") {
        // The page's first command must wait for the setup hook, even though the page loaded during it;
        // the hook ran off the main thread and its last step on it.
        invocation.respond(setup_returned ? dunekit::shell::Reply("true") : dunekit::shell::Reply("false"));
    } else if (name == "echo") {
        const auto text = dunekit::shell::argument<std::string>(invocation, "text");
        if (!text)
            invocation.respond(std::unexpected(text.error()));
        else
            invocation.respond(json(*text).dump());
    } else if (name == "report") {
        const json& got = invocation.args;
        const json expected = {
            {"first", {{"ok", true}}},
            {"unknown", {{"error", dunekit::shell::unknown_command_error("First")}}},
            {"badArgument", {{"error", dunekit::shell::argument_error("echo", "text", "expected a string")}}},
            {"echo", {{"ok", "Grüße \"x\""}}},
            {"refused", {{"error", "window operation set_fullscreen not allowed"}}},
        };
        invocation.respond("null");
        if (got != expected)
            finish(app, kFailed, "unexpected answers: " + got.dump() + " wanted " + expected.dump());
    } else if (name == "emit_from_thread") {
        invocation.respond("null");
        std::thread([&app] { app.emit("update-progress", R"({"pct":50,"loaded":5,"total":10})"); }).detach();
    } else if (name == "got_event") {
        invocation.respond("null");
        const json& args = invocation.args;
        // The payload arrives as the JSON text that was emitted, so member order survives the bridge.
        if (args.value("name", "") != "update-progress" ||
            args.value("payload", "") != R"({"pct":50,"loaded":5,"total":10})")
            finish(app, kFailed, "unexpected event: " + args.dump());
        else
            std::thread([&app] { finish(app, kPassed, "passed"); }).detach();  // exit from another thread
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    const std::string document = kPage;
    const auto compressed = compress(document);
    const dunekit::shell::EmbeddedFile files[] = {
        {"/index.html", "text/html; charset=utf-8", document.size(), compressed}};
    const dunekit::shell::AppContext context{
        .identity = {.product_name = "Round trip", .version = "0", .identifier = "test.roundtrip"},
        .window = {.label = "main",
                   .start_path = "/index.html",
                   .title = "Round trip",
                   .width = 300,
                   .height = 200,
                   .min_width = 300,
                   .min_height = 200,
                   .decorations = false,
                   .always_on_top = false,
                   .resizable = false,
                   .visible = true,
                   .focused = true,
                   .center = true,
                   .icon_path = "/missing.png",
                   .background = "#000000",
                   .base_colour = "#000000"},
        .page_window_operations = {"start_dragging", "close"},
        .page = {.files = files, .script_hashes = {}},
        .trace_commands = false,
        .test_hook_script = "",
    };
    const auto main_thread = std::this_thread::get_id();
    const std::string error = dunekit::shell::run(context, dispatch, [main_thread](App&) {
        // Long enough for the page to have loaded and sent its first command meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const bool hook_off_main = std::this_thread::get_id() != main_thread;
        return [main_thread, hook_off_main](App& app) {
            // The hook waits off the loop; its last step runs on the main thread.
            setup_returned = hook_off_main && std::this_thread::get_id() == main_thread;
            std::thread([&app] {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                finish(app, kTimedOut, "timed out");
            }).detach();
        };
    });
    std::fprintf(stderr, "shell round trip: the shell did not run: %s\n", error.c_str());
    return kFailed;
}
