#include "update/answer.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "text/json_numbers.hpp"
#include "text/text.hpp"

namespace dunekit::update {

namespace {

// Picks "version", "date", "notes" and "rollout" out of any JSON object while the parser streams through it,
// without building the document: a hostile answer (millions of nested brackets or of elements) then costs one
// pass and no memory beyond what is kept. A member named twice counts with its last value, as in a document.
class LenientManifestReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<UpdateManifest> result() const {
        if (!version_) return std::nullopt;
        UpdateManifest manifest;
        manifest.version = *version_;
        manifest.date = date_.value_or("");
        manifest.notes = notes_;
        manifest.rollout = rollout_;
        return manifest;
    }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t number) override {
        const bool read = value();
        if (depth_ == 1 && key_ == "rollout") rollout_.value = number;
        return read;
    }
    bool number_unsigned(number_unsigned_t number) override {
        const bool read = value();
        if (depth_ == 1 && key_ == "rollout" &&
            number <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            rollout_.value = static_cast<std::int64_t>(number);
        return read;
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    bool string(string_t& text) override {
        if (depth_ == 1) {
            if (key_ == "version") version_ = text;
            if (key_ == "date") date_ = text;
            if (key_ == "notes") notes_.clear();
            if (key_ == "rollout") rollout_ = Rollout{.present = true, .value = std::nullopt};
            if (key_ == "version" || key_ == "date" || key_ == "notes" || key_ == "rollout") return true;
        }
        if (depth_ == 2 && in_notes_) notes_.push_back(text);
        return true;
    }

    bool start_object(std::size_t) override {
        if (depth_ == 0 && seen_top_) return false;
        if (depth_ == 0) seen_top_ = true;
        if (depth_ == 1) value();
        ++depth_;
        return true;
    }

    bool end_object() override {
        --depth_;
        return true;
    }

    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;  // the answer is an array: not a manifest object, stop reading
        if (depth_ == 1) {
            const bool notes = key_ == "notes";
            value();
            if (notes) {
                notes_.clear();
                in_notes_ = true;
            }
        }
        ++depth_;
        return true;
    }

    bool end_array() override {
        --depth_;
        if (depth_ == 1) in_notes_ = false;
        return true;
    }

    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value of another type than the member needs: the member counts as missing (a repeated member
    // replaces the earlier one).
    bool value() {
        if (depth_ == 0) return false;  // the answer is not an object at all
        if (depth_ == 1) {
            if (key_ == "version") version_.reset();
            if (key_ == "date") date_.reset();
            if (key_ == "notes") notes_.clear();
            // Any value counts as a rollout given, so that a malformed one holds the release back instead
            // of offering it to every install; an integer sets its value after this.
            if (key_ == "rollout") rollout_ = Rollout{.present = true, .value = std::nullopt};
        }
        return true;
    }

    int depth_ = 0;
    bool seen_top_ = false;
    bool in_notes_ = false;
    std::string key_;
    std::optional<std::string> version_;
    std::optional<std::string> date_;
    std::vector<std::string> notes_;
    Rollout rollout_;
};

std::optional<UpdateManifest> read_lenient(std::string_view text) {
    // The parser would stop at a NUL byte and take what stands before it for the whole text; a raw NUL is
    // never part of a JSON text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const auto tamed =
        text::with_overflowing_numbers_as_zero(text);  // well-formed, but refused by the parser
    LenientManifestReader reader;
    if (!nlohmann::json::sax_parse(tamed ? std::string_view(*tamed) : text, &reader)) return std::nullopt;
    return reader.result();
}

std::optional<UpdateManifest> read_plain_version(std::string_view text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'v';
    });
    if (!plain) return std::nullopt;
    UpdateManifest manifest;
    manifest.version = std::string(text);
    return manifest;
}

}  // namespace

std::string prepare_answer(std::string_view body) {
    const std::string decoded = text::decode_utf8_lossy(body);
    std::string_view text = text::trim_white_space(decoded);
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return std::string(text);
}

std::optional<UpdateManifest> read_answer(std::string_view prepared) {
    std::optional<UpdateManifest> manifest;
    if (auto strict = parse_manifest(prepared))
        manifest = std::move(*strict);
    else if (auto lenient = read_lenient(prepared))
        manifest = std::move(*lenient);
    else
        manifest = read_plain_version(prepared);
    if (manifest) normalize_manifest(*manifest);
    return manifest;
}

}  // namespace dunekit::update
