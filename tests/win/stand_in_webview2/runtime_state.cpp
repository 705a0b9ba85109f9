#include "runtime_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace stand_in {

HRESULT Failure::take() {
    if (after > 0) {
        --after;
        return S_OK;
    }
    if (times <= 0) return S_OK;
    --times;
    return result;
}

Failure failure_of(const Script& script, std::string_view verb) {
    const Step* step = script.option(verb);
    if (!step) return {};
    char* end = nullptr;
    const auto result = static_cast<HRESULT>(std::strtoul(step->rest.c_str(), &end, 16));
    char* after = nullptr;
    // For "80004005 2 1" the first parse leaves " 2 1", the second " 1": one success, two
    // failures, then success again. A lone code fails once.
    const long times = end && *end ? std::strtol(end, &after, 10) : 1;
    return {result, static_cast<int>(times), after && *after ? std::atoi(after) : 0};
}

Runtime& runtime() {
    static Runtime state;
    return state;
}

std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

}  // namespace stand_in
