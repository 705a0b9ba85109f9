// The strict record reader against a plain document reading of the same text, for both records it reads
// (the configuration and the manifest): what it accepts is a JSON document of the record's shape and
// holds exactly that document's values; the canonical form of any document (no duplicate keys, no
// byte-order mark) is accepted exactly when its shape and types are right.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_reference.hpp"
#include "require.hpp"
#include "text/strict_record.hpp"

namespace {

using dunekit::fuzz::require;
using dunekit::text::FieldKind;
using dunekit::text::FieldSpec;
using dunekit::text::FieldValue;
using json = nlohmann::json;

constexpr std::array<FieldSpec, 2> kConfigFields{{
    {"manifest_url", FieldKind::Text, false},
    {"enabled", FieldKind::Flag, false},
}};

constexpr std::array<FieldSpec, 4> kManifestFields{{
    {"version", FieldKind::Text, true},
    {"date", FieldKind::Text, false},
    {"notes", FieldKind::TextList, false},
    {"download_url", FieldKind::Text, false},
}};

// The field's value when the document value has the field's type.
std::optional<FieldValue> field_value(const json& value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            if (value.is_string()) return FieldValue(value.get<std::string>());
            return std::nullopt;
        case FieldKind::Flag:
            if (value.is_boolean()) return FieldValue(std::optional<bool>(value.get<bool>()));
            if (value.is_null()) return FieldValue(std::optional<bool>());
            return std::nullopt;
        case FieldKind::TextList: {
            if (!value.is_array()) return std::nullopt;
            std::vector<std::string> list;
            for (const auto& element : value) {
                if (!element.is_string()) return std::nullopt;
                list.push_back(element.get<std::string>());
            }
            return FieldValue(std::move(list));
        }
    }
    return std::nullopt;
}

// The record that a parsed document holds, or nothing when its shape or a type is wrong.
std::optional<std::vector<FieldValue>> record_of(const json& document, std::span<const FieldSpec> fields) {
    std::vector<FieldValue> values(fields.size());
    const auto take = [&](std::size_t field, const json& value) {
        auto taken = field_value(value, fields[field].kind);
        if (taken) values[field] = std::move(*taken);
        return taken.has_value();
    };
    if (document.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto member = document.find(std::string(fields[i].key));
            if (member != document.end() && !take(i, *member)) return std::nullopt;
        }
    } else if (document.is_array()) {
        if (document.size() > fields.size()) return std::nullopt;
        for (std::size_t i = 0; i < document.size(); ++i)
            if (!take(i, document[i])) return std::nullopt;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && std::holds_alternative<std::monostate>(values[i])) return std::nullopt;
    return values;
}

void check(std::string_view text, std::span<const FieldSpec> fields) {
    const auto record = dunekit::text::read_strict_record(text, fields);
    if (dunekit::fuzz::beyond_the_reference(text)) return;
    const json document = dunekit::fuzz::json_document(text);
    if (record) {
        require(!document.is_discarded(), "an accepted record is one JSON document");
        const auto expected = record_of(document, fields);
        require(expected.has_value(), "an accepted record has the record's shape and types");
        require(*record == *expected, "the record holds the document's values");
    }
    if (!document.is_discarded()) {
        const auto expected = record_of(document, fields);
        const auto canonical = dunekit::text::read_strict_record(document.dump(), fields);
        require(canonical.has_value() == expected.has_value(),
                "the canonical form is accepted exactly when shape and types are right");
        if (canonical) require(*canonical == *expected, "the canonical form holds the document's values");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, kConfigFields);
    check(text, kManifestFields);
    return 0;
}
