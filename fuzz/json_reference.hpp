#pragma once
// The reference reading of a JSON text: the document it holds, or a discarded value when it is not JSON.

#include <nlohmann/json.hpp>
#include <string_view>

namespace dunekit::fuzz {

// nlohmann's parser takes a raw NUL byte for the end of its input and accepts whatever follows it; a raw
// NUL is never part of a JSON text, so here it makes the text invalid.
inline nlohmann::json json_document(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// True when the text would be JSON but for a number beyond the range of a double. The grammar allows such a
// number and the readers accept it, but nlohmann's parser refuses it (error 406), so the reference cannot
// say what the text holds.
inline bool beyond_the_reference(std::string_view text) {
    try {
        (void)nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range& error) {
        return error.id == 406;
    } catch (const nlohmann::json::exception&) {
    }
    return false;
}

}  // namespace dunekit::fuzz
