#pragma once
// The page's own sequences of messages (tests/page_sequences/, taken from the launcher's trace on Linux,
// where the page posts the same messages), played through the stand-in runtime as the Windows page posts
// them: numbered from 1, each after what the page had last received. A value the page took from an
// event (the update file's path) is filled in from the event this run's program sent.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "web_view_run.hpp"

namespace dunekit::testing {

struct PageSequence {
    std::string name;
    std::vector<nlohmann::json> steps;  // {"post": message, "after": {"answer": index} | {"event": name}}
};

// The kept sequence `name` (a copy lies beside the tests); a failed check when it cannot be read.
PageSequence page_sequence(std::string_view name);

// The stand-in script that plays `sequence` in the folder of `run`: the steps up to the first one that
// needs a value from an event, then a wait for that event and the rest from a steps file that
// `play_rest` writes.
std::string script_of(const PageSequence& sequence);

// Plays on: whenever the program has sent the event that the next part needs, writes that part with
// the event's values filled in. Returns once the last part is written, false when an event does not come
// within `seconds`.
bool play_rest(const WebViewRun& run, const PageSequence& sequence, int seconds = 120);

// The events the program sent to its page in start `start` of the folder (1 is the run's own), as name
// and parsed payload, in order.
std::vector<std::pair<std::string, nlohmann::json>> events_of_start(const WebViewRun& run, int start = 1);

}  // namespace dunekit::testing
