#include "page_steps.hpp"

#include <cstdlib>

#include "environment.hpp"
#include "journal.hpp"
#include "runtime_state.hpp"
#include "web_view.hpp"

namespace stand_in {
namespace {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether a wait step is satisfied by what has happened in the current document.
bool satisfied(const Step& step) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& part) {
        for (const auto& item : list)
            if (item.find(part) != std::string::npos) return true;
        return false;
    };
    if (step.verb == "wait-answer") return contains(runtime().answers, "{\"id\":" + step.rest + ",");
    if (step.verb == "wait-script") return contains(runtime().scripts, step.rest);
    if (step.verb == "wait-document") return runtime().documents >= std::atoi(step.rest.c_str());
    return true;
}

bool is_option(const std::string& verb) {
    return verb == "runtime-version" || verb == "environment-result" || verb == "controller-result" ||
           verb == "no-settings3";
}

// One step of the page in the view that shows it.
void play(const Step& step) {
    WebView* view = runtime().view;
    const std::wstring rest = widen(step.rest);
    write_line({"step", step.verb, step.rest});
    if (step.verb == "request") {
        request(view, rest);
    } else if (step.verb == "navigate") {
        load(view, rest, TRUE, "page");
    } else if (step.verb == "reload-page") {
        load(view, view->source, TRUE, "reload-key");
    } else if (step.verb == "drop") {
        load(view, rest, TRUE, "drop");
    } else if (step.verb == "new-window") {
        new_window(view, rest);
    } else if (step.verb == "post") {
        post_message(view, view->source, json_string(step.rest), true, step.rest);
    } else if (step.verb == "post-from") {
        const auto blank = step.rest.find(' ');
        const std::string text = step.rest.substr(blank + 1);
        post_message(view, widen(step.rest.substr(0, blank)), json_string(text), true, text);
    } else if (step.verb == "post-json") {
        post_message(view, view->source, step.rest, false, "");
    } else if (step.verb == "renderer-gone") {
        write_line({"renderer-gone"});
        process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (step.verb == "renderer-unresponsive") {
        // As the runtime says it, again every few seconds, while the page is busy.
        write_line({"renderer-unresponsive"});
        process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    } else if (step.verb == "browser-gone") {
        write_line({"browser-gone"});
        browser_gone();
    } else {
        write_line({"violation", "unknown-step", step.verb});
    }
}

}  // namespace

void resume_if_waiting() {
    if (!runtime().waiting) return;
    runtime().waiting = false;
    later(run_steps);
}

void run_steps() {
    auto& state = runtime();
    while (state.next_step < state.script.lines.size()) {
        const Step& step = state.script.lines[state.next_step];
        if (is_option(step.verb)) {
            ++state.next_step;
            continue;
        }
        if (step.verb == "steps-from") {
            // The test plays the page's reaction to what it has seen: its steps come in a file it writes
            // whole (renamed into place) once it knows them; until then, look again in a moment.
            const std::string name = step.rest;
            auto more = read_steps(name);
            if (!more) {
                later_after(100, run_steps);
                return;
            }
            write_line({"waited", "steps-from", name});
            ++state.next_step;
            state.script.lines.insert(
                state.script.lines.begin() + static_cast<std::ptrdiff_t>(state.next_step), more->begin(),
                more->end());
            continue;
        }
        if (step.verb == "pause") {
            // The page's next step comes that many milliseconds later.
            ++state.next_step;
            later_after(static_cast<unsigned>(std::atoi(step.rest.c_str())), run_steps);
            return;
        }
        if (step.verb.rfind("wait-", 0) == 0) {
            if (!satisfied(step)) {
                state.waiting = true;
                return;
            }
            write_line({"waited", step.verb, step.rest});
            ++state.next_step;
            continue;
        }
        ++state.next_step;
        play(step);
        later(run_steps);
        return;
    }
    write_line({"steps-done"});
}

}  // namespace stand_in
