/*
 * Carries out window operations that a page asks for by name. A message runs only if its name is
 * both in the caller's grant and in the table below; the table entry then checks the JSON
 * arguments it needs and calls the matching window method. Failures come back as error text in the
 * returned status, including "window closed" from the window itself once it is destroyed.
 */
#include "shell/gtk/page_bridge.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace dunekit::shell::gtk {
namespace {

using nlohmann::json;

// The result holds a value even when the flag is false, so callers test the result for an error
// and dereference it for the flag: `{"value": false}` succeeds and yields false. A missing key, or
// arguments that are not a JSON object, end up at `end()` and give the error.
std::expected<bool, std::string> flag(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || !found->is_boolean())
        return std::unexpected(fmt::format("`{}` must be a boolean", key));
    return found->get<bool>();
}

std::expected<int, std::string> integer(const json& args, const char* key) {
    const auto found = args.find(key);
    // A number written with a fraction is refused, not rounded: 800 passes, 800.5 and "800" do
    // not.
    if (found == args.end() || !found->is_number_integer())
        return std::unexpected(fmt::format("`{}` must be an integer", key));
    return found->get<int>();
}

struct Operation {
    const char* name;
    // A plain function pointer, so the table's lambdas must not capture anything; all they need
    // comes in through the two parameters.
    Status (*run)(GtkShellWindow& window, const json& args);
};

// Names must be unique, since the lookup takes the first match. A new entry stays unreachable
// until the grant names it too.
constexpr std::array kOperations{
    Operation{"start_dragging", [](GtkShellWindow& w, const json&) { return w.start_dragging(); }},
    Operation{"toggle_maximize", [](GtkShellWindow& w, const json&) { return w.toggle_maximize(); }},
    Operation{"maximize", [](GtkShellWindow& w, const json&) { return w.set_maximized(true); }},
    Operation{"unmaximize", [](GtkShellWindow& w, const json&) { return w.set_maximized(false); }},
    Operation{"minimize", [](GtkShellWindow& w, const json&) { return w.minimize(); }},
    Operation{"close", [](GtkShellWindow& w, const json&) { return w.close(); }},
    Operation{"show", [](GtkShellWindow& w, const json&) { return w.set_visible(true); }},
    Operation{"hide", [](GtkShellWindow& w, const json&) { return w.set_visible(false); }},
    Operation{"set_focus", [](GtkShellWindow& w, const json&) { return w.set_focus(); }},
    Operation{"center", [](GtkShellWindow& w, const json&) { return w.center(); }},
    Operation{"set_size",
              [](GtkShellWindow& w, const json& args) -> Status {
                  const auto width = integer(args, "width");
                  const auto height = integer(args, "height");
                  // With both wrong, the width is the one reported.
                  if (!width) return std::unexpected(width.error());
                  if (!height) return std::unexpected(height.error());
                  // Zero and negative sizes get this far and are refused by the window as "invalid
                  // window size".
                  return w.set_inner_size_logical(*width, *height);
              }},
    Operation{"set_position",
              [](GtkShellWindow& w, const json& args) -> Status {
                  const auto x = integer(args, "x");
                  const auto y = integer(args, "y");
                  if (!x) return std::unexpected(x.error());
                  if (!y) return std::unexpected(y.error());
                  // Negative coordinates are accepted.
                  return w.set_position_logical(*x, *y);
              }},
    Operation{"set_resizable",
              [](GtkShellWindow& w, const json& args) -> Status {
                  const auto value = flag(args, "value");
                  if (!value) return std::unexpected(value.error());
                  return w.set_resizable(*value);
              }},
    Operation{"set_always_on_top",
              [](GtkShellWindow& w, const json& args) -> Status {
                  const auto value = flag(args, "value");
                  if (!value) return std::unexpected(value.error());
                  return w.set_always_on_top(*value);
              }},
    Operation{"set_title",
              [](GtkShellWindow& w, const json& args) -> Status {
                  const auto found = args.find("value");
                  if (found == args.end() || !found->is_string())
                      return std::unexpected("`value` must be a string");
                  return w.set_title(found->get<std::string>());
              }},
};

}  // namespace

Status run_page_window_operation(GtkShellWindow& window, const std::vector<std::string>& grant,
                                 const PageMessage& message) {
    const bool granted = std::find(grant.begin(), grant.end(), message.name) != grant.end();
    const auto operation = std::find_if(kOperations.begin(), kOperations.end(),
                                        [&](const Operation& op) { return message.name == op.name; });
    // Both refusals share one message. This test must come before the dereference below, as
    // `operation` may be `end()`.
    if (!granted || operation == kOperations.end())
        return std::unexpected(fmt::format("window operation {} not allowed", message.name));
    return operation->run(window, message.args);
}

}  // namespace dunekit::shell::gtk
