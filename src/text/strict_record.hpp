#pragma once
// The strict reader for JSON records (the updater reads "updater.json", "latest.json" and the server's
// manifest with it).
//
// The text must hold exactly one JSON value with nothing but space, tab, LF and CR around it (a byte-order
// mark is an error). The value is an object keyed by field name, or an array of field values in declaration
// order whose trailing fields may be left out. Unknown keys are skipped (their values must still be
// well-formed), a known key may occur only once, and values are never converted from another JSON type.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dunekit::text {

enum class FieldKind {
    Text,      // a string
    Flag,      // true, false or null
    TextList,  // an array of strings
    Integer,   // a number written without fraction or exponent that fits std::int64_t
    // Read leniently, for members that older readers skip and whose flaws must not cost the document:
    Entry,          // an object of the field's `members` (Text or Integer), as an Entry
    EntryList,      // an array of such objects, as the Entries that are well-formed
    LooseTextList,  // an array, as the strings it holds (elements of another type are left out); a value
                    // that is no array counts as absent
};

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
    bool required;
    // Entry and EntryList: the members of each object; the required ones must be there, unknown ones are
    // skipped. An object with a member missing, twice or of another type is left out, as is an element
    // that is no object; an Entry field that is no object counts as absent. Never an error.
    std::span<const FieldSpec> members = {};
    // Only in the object form: the array form ends before the first such field (they come last), so that
    // an array an older reader refuses is refused here too.
    bool keyed_only = false;
};

// The members of one object of an Entry or EntryList field, in declaration order: std::monostate when
// absent, else a std::string (Text) or a std::int64_t (Integer).
using EntryValue = std::variant<std::monostate, std::string, std::int64_t>;
using Entry = std::vector<EntryValue>;

// One entry per field, in declaration order: std::monostate for a field that is absent, otherwise the
// alternative of its kind (a Flag given as null is an empty optional).
using FieldValue = std::variant<std::monostate, std::string, std::optional<bool>, std::vector<std::string>,
                                std::int64_t, Entry, std::vector<Entry>>;

std::expected<std::vector<FieldValue>, std::string> read_strict_record(std::string_view text,
                                                                       std::span<const FieldSpec> fields);

}  // namespace dunekit::text
