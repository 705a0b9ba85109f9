#pragma once
// A shell without a window system: records every window operation in call order.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/shell.hpp"

namespace dunekit::testing {

// The setters and set_focus go through record, which logs and then answers; the two monitor
// queries log themselves and answer from current and primary, whatever failing says.
class FakeWindow : public shell::Window {
  public:
    // What the monitor queries answer; an error text, a monitor, or success without a monitor.
    std::expected<std::optional<shell::Monitor>, std::string> current = std::optional<shell::Monitor>{};
    std::expected<std::optional<shell::Monitor>, std::string> primary = std::optional<shell::Monitor>{};
    std::vector<std::string> ops;

    shell::Status set_title(const std::string& title) override {
        return record(fmt::format("title {}", title));
    }
    shell::Status set_resizable(bool on) override { return record(fmt::format("resizable {}", on)); }
    shell::Status set_always_on_top(bool on) override { return record(fmt::format("on_top {}", on)); }
    // Whole doubles are printed without a fraction, so tests expect text such as "logical_size
    // 1520x900".
    shell::Status set_inner_size_logical(double w, double h) override {
        return record(fmt::format("logical_size {}x{}", w, h));
    }
    shell::Status set_inner_size_physical(std::uint32_t w, std::uint32_t h) override {
        return record(fmt::format("physical_size {}x{}", w, h));
    }
    shell::Status set_position_physical(std::int32_t x, std::int32_t y) override {
        return record(fmt::format("position {},{}", x, y));
    }
    std::expected<std::optional<shell::Monitor>, std::string> current_monitor() override {
        ops.push_back("current_monitor");
        return current;
    }
    std::expected<std::optional<shell::Monitor>, std::string> primary_monitor() override {
        ops.push_back("primary_monitor");
        return primary;
    }
    shell::Status set_focus() override { return record("focus"); }

    // Makes every setter fail, as a closed window's would; the calls are still recorded.
    bool failing = false;

  private:
    shell::Status record(std::string op) {
        // Logged before the failure is decided, so tests can see which steps were still attempted.
        ops.push_back(std::move(op));
        if (failing) return std::unexpected("window closed");
        return {};
    }
};

class FakeApp : public shell::App {
  public:
    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();  // null: no window "main"
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<int> exit_code;
    std::optional<std::filesystem::path> resources;
    shell::ManagedState managed_state;

    // Shares ownership of main, so a test can go on reading its ops after the call. Other labels
    // have no window.
    std::shared_ptr<shell::Window> window(std::string_view label) override {
        if (label == "main") return main;
        return nullptr;
    }
    shell::ManagedState& state() override { return managed_state; }
    // Events may come from another thread (the download's); read `events` only after `wait_for_events`.
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(events_mutex_);
        events.emplace_back(event, std::move(payload));
        events_changed_.notify_all();
    }
    // Returns false if the time runs out. count is the total since construction, not the number of
    // new events, and events that arrived before the call satisfy it at once.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds at_most) {
        std::unique_lock lock(events_mutex_);
        return events_changed_.wait_for(lock, at_most, [&] { return events.size() >= count; });
    }
    // Only notes the code and returns, so code after an exit call still runs in a test.
    void exit(int code) override { exit_code = code; }
    std::optional<std::filesystem::path> resource_dir() const override { return resources; }

  private:
    std::mutex events_mutex_;
    std::condition_variable events_changed_;
};

}  // namespace dunekit::testing
