#pragma once
// What the host needs of a desktop web-view shell: the application and its event loop, the window "main",
// managed state, page commands and host events. One backend per platform implements run() and the
// abstract classes below (gtk/ on Linux, win/ on Windows); everything above this header is platform-neutral.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/managed_state.hpp"
#include "shell/shell_config.hpp"

namespace dunekit::shell {

// Success, or the text of what went wrong.
using Status = std::expected<void, std::string>;

// A rectangle of the desktop in physical pixels.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A monitor as the window system reports it: position and whole-area size in physical pixels.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    // The part that panels and task bars leave free; the whole monitor when the system names none.
    std::optional<Area> work_area;
};

// Host-side operations on one window. Called on the main thread; they take effect in call order.
// An operation on a window that has been closed fails with a text.
class Window {
  public:
    virtual ~Window() = default;
    virtual Status set_title(const std::string& title) = 0;
    virtual Status set_resizable(bool resizable) = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Status set_inner_size_logical(double width, double height) = 0;
    virtual Status set_inner_size_physical(std::uint32_t width, std::uint32_t height) = 0;
    virtual Status set_position_physical(std::int32_t x, std::int32_t y) = 0;
    // A successful answer may name no monitor.
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
    virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
    virtual Status set_focus() = 0;
};

// The running application as the setup hook and the commands see it.
class App {
  public:
    virtual ~App() = default;
    // The window with this label, only if it holds a web view; null otherwise.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual ManagedState& state() = 0;
    // Sends a named event with a JSON payload to every web view. Callable from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Ends the event loop and the process with this exit code. Callable from any thread.
    virtual void exit(int code) = 0;
    // The application's resource folder: the executable's folder, determined once per run.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
};

// A command's answer: JSON text on success, the error text on failure.
using Reply = std::expected<std::string, std::string>;

// One command from the page. `respond` must be called exactly once by whoever handles it.
struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object
    App& app;
    std::function<void(Reply)> respond;
};

// Handles an invocation and returns true, or returns false without answering when the name is unknown.
using Dispatcher = std::function<bool(Invocation&)>;

// The setup's last step: runs on the main thread once the hook has returned it.
using SetupFinish = std::function<void(App&)>;

// Runs once when the window exists, on a thread of its own, so that the window stays alive (repaints,
// closes) while it waits for the network; it may use only resource_dir() and emit() of the App. What it
// returns runs on the main thread afterwards. No command is served before that has returned.
using SetupHook = std::function<SetupFinish(App&)>;

// Runs the application on the calling (main) thread and ends the process when the loop ends.
// Returns only when the application cannot be built, with the reason.
std::string run(const AppContext& context, Dispatcher dispatcher, SetupHook setup);

// The shell's own errors for inputs a command cannot obtain.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);
std::string unknown_command_error(std::string_view command);
std::string state_error(std::string_view command);

// Reads the argument `key` of an invocation with its exact JSON type (string or boolean); no conversion.
template <class T>
std::expected<T, std::string> argument(const Invocation& invocation, std::string_view key) {
    const auto found = invocation.args.find(key);
    if (found == invocation.args.end())
        return std::unexpected(argument_error(invocation.command, key, "missing"));
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean())
            return std::unexpected(argument_error(invocation.command, key, "expected a boolean"));
        return found->template get<bool>();
    } else {
        static_assert(std::is_same_v<T, std::string>, "arguments are strings or booleans");
        if (!found->is_string())
            return std::unexpected(argument_error(invocation.command, key, "expected a string"));
        return found->template get<std::string>();
    }
}

// Looks up the managed record of type T for a command, or the shell's state error.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(const Invocation& invocation) {
    if (auto record = invocation.app.state().get<T>()) return record;
    return std::unexpected(state_error(invocation.command));
}

}  // namespace dunekit::shell
