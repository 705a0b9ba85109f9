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

}  // namespace dunekit::fuzz
