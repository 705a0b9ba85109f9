#include "page_sequence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "os/os.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace dunekit::testing {
namespace {

// The value an argument refers to: {"from": event, "field": key}.
bool is_reference(const json& value) {
    return value.is_object() && value.size() == 2 && value.contains("from") && value.contains("field");
}

using Resolve = std::function<std::optional<json>(const std::string& event, const std::string& field)>;

// Both the "steps-from" line and the file that `play_rest` writes take their name from here, so
// they must agree. The number is the step's index from 0, not the message's id: step 3 gives
// "page-sequence.3.steps" and has id 4.
std::string steps_file(size_t step) {
    return "page-sequence." + std::to_string(step) + ".steps";
}

std::string wait_for_event(const std::string& event) {
    return "wait-script \"" + event + "\"\n";
}

// The script lines of the steps from `from` on. A step whose references `resolve` cannot fill ends the
// part: it waits for their events and continues from the steps file of that step, whose index `stopped`
// holds (empty when the part runs to the end).
struct Part {
    std::string script;
    std::optional<size_t> stopped;
};

Part part_of(const PageSequence& sequence, size_t from, const Resolve& resolve) {
    std::string script;
    for (size_t i = from; i < sequence.steps.size(); ++i) {
        const json& step = sequence.steps[i];
        json message = step.at("post");
        std::vector<std::string> awaited;
        // Asked first because `[]` on a missing key would add an "args" member to the message.
        // Only direct members of "args" are filled; a reference nested deeper is posted as it
        // stands.
        if (message.contains("args"))
            for (auto& [key, value] : message["args"].items()) {
                if (!is_reference(value)) continue;
                if (auto filled = resolve(value["from"], value["field"]))
                    value = *filled;
                else
                    awaited.push_back(value["from"]);
            }
        if (const auto after = step.find("after"); after != step.end()) {
            // The recorded index counts from 0 and the posted ids from 1: "answer": 0 becomes
            // "wait-answer 1".
            if (after->contains("answer"))
                script += "wait-answer " + std::to_string(after->at("answer").get<int>() + 1) + "\n";
            if (after->contains("event")) script += wait_for_event(after->at("event"));
        }
        if (!awaited.empty()) {
            for (const auto& event : awaited) script += wait_for_event(event);
            return {script + "steps-from " + steps_file(i) + "\n", i};
        }
        // Taken from the index in the whole sequence, so numbering carries on across parts.
        message["id"] = i + 1;
        script += "post " + message.dump() + "\n";
    }
    return {script, std::nullopt};
}

Part first_part(const PageSequence& sequence) {
    return part_of(sequence, 0, [](const std::string&, const std::string&) { return std::nullopt; });
}

}  // namespace

PageSequence page_sequence(std::string_view name) {
    PageSequence sequence{std::string(name), {}};
    const fs::path file =
        os::executable_path()->parent_path() / L"page_sequences" / fs::u8path(std::string(name) + ".json");
    std::ifstream in(file, std::ios::binary);
    // With exceptions off, a missing file and malformed JSON both give a discarded value, which is
    // not an array and so ends in the same failed check.
    const json steps = json::parse(in, nullptr, false);
    if (!steps.is_array()) {
        ADD_FAILURE() << "no page sequence in " << file.string();
        // The failure does not stop the test: the sequence has no steps, its script is empty and
        // `play_rest` returns true at once.
        return sequence;
    }
    sequence.steps.assign(steps.begin(), steps.end());
    return sequence;
}

std::string script_of(const PageSequence& sequence) {
    return first_part(sequence).script;
}

bool play_rest(const WebViewRun& run, const PageSequence& sequence, int seconds) {
    const auto resolve = [&](const std::string& event, const std::string& field) -> std::optional<json> {
        const auto events = events_of_start(run);
        // Searched from the newest event back, so the latest one that carries the field wins.
        // `contains` is false for a payload that did not parse.
        for (auto sent = events.rbegin(); sent != events.rend(); ++sent)
            if (sent->first == event && sent->second.contains(field)) return sent->second[field];
        return std::nullopt;
    };
    // One deadline for all parts together, not for each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (auto from = first_part(sequence).stopped; from;) {
        Part next;
        // Stopping at the same step again means its values are still missing. Stopping at a later
        // step, or not at all, means this part can be written: from 2, a result of 5 is written to
        // the file of step 2 and the loop goes on with 5.
        while ((next = part_of(sequence, *from, resolve)).stopped == from) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run.write(steps_file(*from), next.script);
        from = next.stopped;
    }
    return true;
}

std::vector<std::pair<std::string, json>> events_of_start(const WebViewRun& run, int start) {
    static const std::regex call(R"(^window\.__dunekitEvent && window\.__dunekitEvent\((.*)\);$)");
    std::vector<std::pair<std::string, json>> events;
    for (const auto& line : lines_of_start(run, start, {"script"})) {
        std::smatch found;
        if (line.size() < 3 || !std::regex_match(line[2], found, call)) continue;
        // The brackets make the call's two arguments one JSON array. The second is itself a string
        // of JSON, hence the second parse below; a payload that fails it is kept as a discarded
        // value.
        const json arguments = json::parse("[" + found[1].str() + "]", nullptr, false);
        if (!arguments.is_array() || arguments.size() != 2) continue;
        events.emplace_back(arguments[0].get<std::string>(),
                            json::parse(arguments[1].get<std::string>(), nullptr, false));
    }
    return events;
}

}  // namespace dunekit::testing
