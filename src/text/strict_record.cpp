#include "text/strict_record.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "text/json_numbers.hpp"

namespace dunekit::text {

namespace {

using json = nlohmann::json;

enum class Token { Null, Bool, Integer, Number, String, Object, Array };

// Receives the parser's events and fills the record's fields. Only depth 1 (the record's members) and
// depth 2 inside a TextList field matter; anything deeper belongs to a skipped value.
class RecordReader {
  public:
    explicit RecordReader(std::span<const FieldSpec> fields)
        : fields_(fields), values_(fields.size()), seen_(fields.size(), false) {}

    bool null() { return value(Token::Null); }
    bool boolean(bool flag) { return value(Token::Bool, nullptr, flag); }
    bool number_integer(json::number_integer_t number) {
        return value(Token::Integer, nullptr, false, number);
    }
    bool number_unsigned(json::number_unsigned_t number) {
        // Beyond std::int64_t it is only a number, which no Integer field takes.
        if (number > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return value(Token::Number);
        return value(Token::Integer, nullptr, false, static_cast<std::int64_t>(number));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(Token::Number); }
    bool string(json::string_t& text) { return value(Token::String, &text); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return value(Token::Object); }
    bool start_array(std::size_t) { return value(Token::Array); }
    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    bool key(json::string_t& name) {
        if (entry_field_ && entry_depth_ != 0 && depth_ == entry_depth_) return member_key(name);
        if (depth_ != 1 || shape_ != Token::Object) return true;
        target_.reset();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key != name) continue;
            if (seen_[i]) return fail(fmt::format("duplicate key \"{}\"", name));
            seen_[i] = true;
            target_ = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(error.what());
    }

    std::expected<std::vector<FieldValue>, std::string> finish() && {
        if (!error_.empty()) return std::unexpected(std::move(error_));
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].required && std::holds_alternative<std::monostate>(values_[i]))
                return std::unexpected(fmt::format("missing \"{}\"", fields_[i].key));
        }
        return std::move(values_);
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

  private:
    bool value(Token token, json::string_t* text = nullptr, bool flag = false, std::int64_t integer = 0) {
        if (depth_ == 0) {
            if (token != Token::Object && token != Token::Array)
                return fail("the document is neither an object nor an array");
            shape_ = token;
            depth_ = 1;
            return true;
        }
        if (depth_ == 1) {
            std::optional<std::size_t> field;
            if (shape_ == Token::Array) {
                if (next_position_ >= fields_.size() || fields_[next_position_].keyed_only)
                    return fail("more array elements than fields");
                field = next_position_++;
            } else {
                field = std::exchange(target_, std::nullopt);
            }
            if (!field) return skip(token);  // the value of an unknown key
            return assign(*field, token, text, flag, integer);
        }
        if (entry_field_) return entry_value(token, text, integer);
        if (list_field_ && depth_ == 2) {
            if (token != Token::String) {
                if (fields_[*list_field_].kind == FieldKind::LooseTextList) return skip(token);
                return wrong_type(*list_field_);
            }
            std::get<std::vector<std::string>>(values_[*list_field_]).push_back(std::move(*text));
            return true;
        }
        return skip(token);
    }

    bool assign(std::size_t field, Token token, json::string_t* text, bool flag, std::int64_t integer) {
        switch (fields_[field].kind) {
            case FieldKind::Text:
                if (token != Token::String) return wrong_type(field);
                values_[field] = std::move(*text);
                return true;
            case FieldKind::Flag:
                if (token == Token::Bool)
                    values_[field] = std::optional<bool>(flag);
                else if (token == Token::Null)
                    values_[field] = std::optional<bool>();
                else
                    return wrong_type(field);
                return true;
            case FieldKind::TextList:
            case FieldKind::LooseTextList:
                if (token != Token::Array) {
                    if (fields_[field].kind == FieldKind::LooseTextList) return skip(token);  // absent
                    return wrong_type(field);
                }
                values_[field] = std::vector<std::string>{};
                list_field_ = field;
                depth_ = 2;
                return true;
            case FieldKind::Integer:
                if (token != Token::Integer) return wrong_type(field);
                values_[field] = integer;
                return true;
            case FieldKind::Entry:
                if (token != Token::Object) return skip(token);  // absent
                entry_field_ = field;
                entry_list_depth_ = 0;
                open_entry();
                return skip(token);
            case FieldKind::EntryList:
                if (token != Token::Array) return skip(token);  // absent
                values_[field] = std::vector<Entry>{};
                entry_field_ = field;
                entry_list_depth_ = depth_ + 1;
                return skip(token);
        }
        return wrong_type(field);
    }

    bool skip(Token token) {
        if (token == Token::Object || token == Token::Array) ++depth_;
        return true;
    }

    // Inside an Entry or EntryList field: a member's value, an element of the list, or something deeper.
    bool entry_value(Token token, json::string_t* text, std::int64_t integer) {
        if (entry_depth_ != 0 && depth_ == entry_depth_) {
            if (const auto member = std::exchange(member_target_, std::nullopt)) {
                const FieldKind kind = fields_[*entry_field_].members[*member].kind;
                if (kind == FieldKind::Text && token == Token::String)
                    entry_[*member] = std::move(*text);
                else if (kind == FieldKind::Integer && token == Token::Integer)
                    entry_[*member] = integer;
                else
                    entry_ok_ = false;
            }
            return skip(token);
        }
        if (entry_depth_ == 0 && depth_ == entry_list_depth_ && token == Token::Object) open_entry();
        return skip(token);
    }

    bool member_key(const json::string_t& name) {
        member_target_.reset();
        const auto members = fields_[*entry_field_].members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].key != name) continue;
            if (entry_seen_[i]) {
                entry_ok_ = false;  // which of the two was meant is unknown
            } else {
                entry_seen_[i] = true;
                member_target_ = i;
            }
        }
        return true;
    }

    // Called before the object's own depth is counted.
    void open_entry() {
        const std::size_t count = fields_[*entry_field_].members.size();
        entry_.assign(count, EntryValue{});
        entry_seen_.assign(count, false);
        entry_ok_ = true;
        member_target_.reset();
        entry_depth_ = depth_ + 1;
    }

    void close_entry() {
        const std::size_t field = *entry_field_;
        const auto members = fields_[field].members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].required && std::holds_alternative<std::monostate>(entry_[i])) entry_ok_ = false;
        }
        entry_depth_ = 0;
        if (fields_[field].kind == FieldKind::Entry) {
            if (entry_ok_) values_[field] = std::move(entry_);
            entry_field_.reset();
            return;
        }
        if (entry_ok_) std::get<std::vector<Entry>>(values_[field]).push_back(std::move(entry_));
    }

    bool end_container() {
        if (entry_field_) {
            if (entry_depth_ != 0 && depth_ == entry_depth_)
                close_entry();
            else if (entry_depth_ == 0 && depth_ == entry_list_depth_)
                entry_field_.reset();
        }
        if (list_field_ && depth_ == 2) list_field_.reset();
        --depth_;
        return true;
    }

    bool wrong_type(std::size_t field) {
        return fail(fmt::format("wrong type for \"{}\"", fields_[field].key));
    }

    std::span<const FieldSpec> fields_;
    std::vector<FieldValue> values_;
    std::vector<bool> seen_;
    Token shape_ = Token::Null;               // Object or Array once the document has begun
    std::size_t depth_ = 0;                   // containers open
    std::optional<std::size_t> target_;       // object form: the field named by the last key
    std::size_t next_position_ = 0;           // array form: the field the next element fills
    std::optional<std::size_t> list_field_;   // the TextList field whose array is open
    std::optional<std::size_t> entry_field_;  // the Entry or EntryList field whose value is open
    std::size_t entry_list_depth_ = 0;        // EntryList: the depth of the list's elements
    std::size_t entry_depth_ = 0;             // the depth of the open object's members; 0: none open
    Entry entry_;
    std::vector<bool> entry_seen_;
    bool entry_ok_ = true;
    std::optional<std::size_t> member_target_;  // the member named by the last key
    std::string error_;
};

}  // namespace

std::expected<std::vector<FieldValue>, std::string> read_strict_record(std::string_view text,
                                                                       std::span<const FieldSpec> fields) {
    // The parser would skip a leading byte-order mark on its own; here it makes the document invalid.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("byte-order mark before the value"));
    // The parser takes a NUL byte for the end of its input and would accept whatever follows it. A raw
    // NUL is never part of a JSON text (inside a string it must be escaped), so it is an error wherever
    // it stands.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("NUL byte in the document"));
    // Numbers beyond a double's range are well-formed JSON that the parser refuses; where they may stand at
    // all, they stand for a value the reader skips.
    const auto tamed = with_overflowing_numbers_as_zero(text);
    if (tamed) text = *tamed;
    RecordReader reader(fields);
    try {
        if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false))
            reader.fail("invalid JSON");
    } catch (const std::exception& error) {
        reader.fail(error.what());
    }
    return std::move(reader).finish();
}

}  // namespace dunekit::text
