/*
 * Turns a page message into a call on the page's window. run_page_window_operation() looks the
 * message's name up in the grant and in a fixed table, and the table's entry reads the arguments
 * it needs and calls the matching window method. Arguments are read completely before the window
 * is touched, so a bad one comes back as an error text and changes nothing.
 */
#include "shell/page_bridge.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace dunekit::shell {
namespace {

using nlohmann::json;

// Reads an argument with its exact JSON type: a boolean, an integer or a string.
template <class T>
std::expected<T, std::string> argument(const json& args, const char* key) {
    // A missing key gives end() and takes the same error as a value of the wrong type, so neither
    // is read.
    const auto found = args.find(key);
    if constexpr (std::is_same_v<T, bool>) {
        if (found != args.end() && found->is_boolean()) return found->get<bool>();
        return std::unexpected(fmt::format("`{}` must be a boolean", key));
    } else if constexpr (std::is_same_v<T, int>) {
        // The JSON 800 passes; 800.0 and "800" do not, as nlohmann::json stores them as a float
        // and a string.
        if (found != args.end() && found->is_number_integer()) return found->get<int>();
        return std::unexpected(fmt::format("`{}` must be an integer", key));
    } else {
        if (found != args.end() && found->is_string()) return found->get<std::string>();
        return std::unexpected(fmt::format("`{}` must be a string", key));
    }
}

// Runs the window operation with the argument "value", or answers why it cannot be read.
template <class T, class Operation>
Status with_value(const json& args, Operation operation) {
    auto value = argument<T>(args, "value");
    if (!value) return std::unexpected(value.error());
    return operation(std::move(*value));
}

// Runs the window operation with two integer arguments, or answers why they cannot be read.
template <class Operation>
Status with_pair(const json& args, const char* first_key, const char* second_key, Operation operation) {
    // The first unreadable argument ends the call: with both missing, set_size answers "`width`
    // must be an integer" and does not look at the height.
    const auto first = argument<int>(args, first_key);
    if (!first) return std::unexpected(first.error());
    const auto second = argument<int>(args, second_key);
    if (!second) return std::unexpected(second.error());
    return operation(*first, *second);
}

// An operation's wire name and the function that runs it. A plain function pointer is enough
// because the table's lambdas capture nothing, and it lets the table be constexpr.
struct Operation {
    const char* name;
    Status (*run)(PageWindow& window, const json& args);
};

constexpr std::array kOperations{
    Operation{"start_dragging", [](PageWindow& w, const json&) { return w.start_dragging(); }},
    Operation{"toggle_maximize", [](PageWindow& w, const json&) { return w.toggle_maximize(); }},
    Operation{"maximize", [](PageWindow& w, const json&) { return w.set_maximized(true); }},
    Operation{"unmaximize", [](PageWindow& w, const json&) { return w.set_maximized(false); }},
    Operation{"minimize", [](PageWindow& w, const json&) { return w.minimize(); }},
    Operation{"close", [](PageWindow& w, const json&) { return w.close(); }},
    Operation{"show", [](PageWindow& w, const json&) { return w.set_visible(true); }},
    Operation{"hide", [](PageWindow& w, const json&) { return w.set_visible(false); }},
    Operation{"set_focus", [](PageWindow& w, const json&) { return w.set_focus(); }},
    Operation{"center", [](PageWindow& w, const json&) { return w.center(); }},
    Operation{"set_size",
              [](PageWindow& w, const json& args) {
                  // This inner lambda may capture the window by reference since with_pair() calls
                  // it before returning and does not keep it.
                  return with_pair(args, "width", "height", [&](int width, int height) {
                      return w.set_inner_size_logical(width, height);
                  });
              }},
    Operation{"set_position",
              [](PageWindow& w, const json& args) {
                  return with_pair(args, "x", "y",
                                   [&](int x, int y) { return w.set_position_logical(x, y); });
              }},
    Operation{"set_resizable",
              [](PageWindow& w, const json& args) {
                  return with_value<bool>(args, [&](bool on) { return w.set_resizable(on); });
              }},
    Operation{"set_always_on_top",
              [](PageWindow& w, const json& args) {
                  return with_value<bool>(args, [&](bool on) { return w.set_always_on_top(on); });
              }},
    Operation{"set_title",
              [](PageWindow& w, const json& args) {
                  return with_value<std::string>(
                      args, [&](const std::string& title) { return w.set_title(title); });
              }},
};

}  // namespace

Status run_page_window_operation(PageWindow& window, const std::vector<std::string>& grant,
                                 const PageMessage& message) {
    // Both lookups compare whole names exactly, case included. A name must be in the grant and in
    // the table: a granted name with no entry gets the same refusal as an entry without a grant,
    // so the page cannot tell the two apart.
    const bool granted = std::find(grant.begin(), grant.end(), message.name) != grant.end();
    const auto operation = std::find_if(kOperations.begin(), kOperations.end(),
                                        [&](const Operation& op) { return message.name == op.name; });
    if (!granted || operation == kOperations.end())
        return std::unexpected(fmt::format("window operation {} not allowed", message.name));
    return operation->run(window, message.args);
}

}  // namespace dunekit::shell
