#include "update/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "update/candidates.hpp"
#include "update/progress.hpp"

namespace dunekit::update {

namespace {

// Requests after a break, per address: each asks for the rest or starts over.
constexpr int kMaxRetries = 2;

// The validator that guards a range request: a strong ETag, else Last-Modified. A weak ETag cannot
// promise the same bytes.
std::optional<std::string> range_validator(const http::Head& head) {
    if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/"))
        return etag;
    if (const auto modified = head.header("Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The first byte and the whole length of a "Content-Range: bytes first-last/length" answer.
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> length;  // "*": not known
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    const std::string_view first = value.substr(0, dash);
    const std::string_view length = value.substr(slash + 1);
    if (!all_digits(first)) return std::nullopt;
    ContentRange range{.first = announced_length(first), .length = std::nullopt};
    if (length != "*") {
        if (!all_digits(length)) return std::nullopt;
        range.length = announced_length(length);
    }
    return range;
}

// How the requests for one address ended.
struct AddressFailure {
    TransferFailure::Kind kind;
    std::string text;
    std::string last_reason;  // of the last request, for the log
};

// The requests for one address: the first, and after a break (before or inside the body) at most
// kMaxRetries more. A body that broke is continued with a range request where its validator proves the
// rest belongs to these bytes, and read again from the start where nothing can.
class AddressTransfer {
  public:
    AddressTransfer(const TransferOptions& options, TransferBody& body) : options_(options), body_(body) {}

    std::expected<void, AddressFailure> run(const std::string& url) {
        using Kind = TransferFailure::Kind;
        std::string break_text;
        for (int request = 0; request <= kMaxRetries; ++request) {
            http::RequestHeaders headers = options_.headers;
            resuming_ = first_head_.has_value();
            if (resuming_ && asks_for_rest()) {
                headers.emplace_back("Range", fmt::format("bytes={}-", received_));
                headers.emplace_back("If-Range", *validator_);
            }
            const auto head = http::get(url, options_.limits, sink(), headers);
            resuming_ = false;
            if (head) return {};
            const http::Failure& failure = head.error();
            switch (failure.stage) {
                case http::Stage::Request:
                    if (!first_head_)
                        return std::unexpected(
                            AddressFailure{Kind::Unanswered, failure.message, failure.message});
                    return std::unexpected(AddressFailure{Kind::Broken, break_text, failure.message});
                case http::Stage::Head:
                    break_text = failure.message;
                    continue;
                case http::Stage::Body:
                    break_text = failure.message;
                    // Without a validator nothing proves a range answer continues the file: start over.
                    if (!validator_ || encoded_ || !options_.resume) start_over_ = true;
                    continue;
                case http::Stage::Sink:
                    if (range_refused_) {
                        range_refused_ = false;
                        continue;
                    }
                    return std::unexpected(
                        AddressFailure{refused_begin_ ? Kind::BodyNotBegun : Kind::BodyRefused,
                                       failure.message, failure.message});
            }
        }
        if (!first_head_) return std::unexpected(AddressFailure{Kind::Unanswered, break_text, break_text});
        return std::unexpected(AddressFailure{Kind::Broken, break_text, break_text});
    }

    bool body_begun() const { return body_begun_; }

  private:
    bool asks_for_rest() const { return !start_over_ && validator_ && !encoded_ && options_.resume; }

    http::Sink sink() {
        return http::Sink{
            .on_head =
                [this](const http::Head& head) { return resuming_ ? on_resumed_head(head) : on_head(head); },
            .on_data = [this](std::span<const char> chunk) { return on_data(chunk); },
        };
    }

    std::expected<void, std::string> begin_body(const http::Head& head, TransferBody::Start start) {
        first_head_ = head;
        validator_ = range_validator(head);
        encoded_ = head.header("Content-Encoding").has_value();
        const auto length = head.header("Content-Length");
        whole_length_ = announced_length(length ? std::optional<std::string_view>(*length) : std::nullopt);
        received_ = 0;
        refused_begin_ = true;
        if (auto begun = body_.begin(head, start); !begun) return begun;
        refused_begin_ = false;
        body_begun_ = true;
        return {};
    }

    std::expected<void, std::string> on_head(const http::Head& head) {
        return begin_body(head, TransferBody::Start::First);
    }

    // The answer to a request after a break: the rest itself (206 from where the file stands), or the
    // whole file again (200), which starts the file over.
    std::expected<void, std::string> on_resumed_head(const http::Head& head) {
        const bool same_encoding = !head.header("Content-Encoding").has_value();
        if (head.status == 206 && asks_for_rest()) {
            const auto range = parse_content_range(head.header("Content-Range").value_or(""));
            const auto first_etag = first_head_->header("ETag");
            const auto etag = head.header("ETag");
            const bool same_file = !(first_etag && etag && *first_etag != *etag);
            if (range && range->first == received_ && same_file && same_encoding &&
                (whole_length_ == 0 || !range->length || *range->length == whole_length_))
                return {};
            // Not the rest of these bytes: the next request asks for the whole file.
            start_over_ = true;
            range_refused_ = true;
            return std::unexpected(std::string("range answer does not continue the file"));
        }
        if (head.status != 200) {
            start_over_ = true;
            range_refused_ = true;
            return std::unexpected(fmt::format("status {} to a range request", head.status));
        }
        start_over_ = false;
        return begin_body(head, TransferBody::Start::Again);
    }

    std::expected<void, std::string> on_data(std::span<const char> chunk) {
        if (auto appended = body_.append(chunk); !appended) return appended;
        received_ += chunk.size();
        return {};
    }

    const TransferOptions& options_;
    TransferBody& body_;

    std::optional<http::Head> first_head_;
    std::optional<std::string> validator_;
    std::uint64_t whole_length_ = 0;  // the first answer's Content-Length
    std::uint64_t received_ = 0;      // bytes of the body so far (decoded when the answer is encoded)
    bool encoded_ = false;            // decoded bytes cannot be counted against ranges of the encoded body
    bool resuming_ = false;           // the request under way follows a break
    bool start_over_ = false;         // the next request asks for the whole file
    bool range_refused_ = false;      // the last answer was refused as the rest of the file
    bool refused_begin_ = false;      // the body refused to begin, not a chunk
    bool body_begun_ = false;
};

}  // namespace

std::expected<std::string, TransferFailure> transfer_file(const std::string& url,
                                                          const TransferOptions& options,
                                                          TransferBody& body) {
    TransferFailure failure{.kind = TransferFailure::Kind::Unanswered, .text = "", .failed_addresses = {}};
    for (const std::string& candidate : signed_file_candidates(url)) {
        AddressTransfer transfer(options, body);
        auto fetched = transfer.run(candidate);
        failure.body_begun = failure.body_begun || transfer.body_begun();
        if (fetched) return candidate;
        failure.kind = fetched.error().kind;
        failure.text = std::move(fetched.error().text);
        failure.failed_addresses.push_back(
            fmt::format("GET {} failed: {}", candidate, fetched.error().last_reason));
        if (failure.kind != TransferFailure::Kind::Unanswered) break;
    }
    return std::unexpected(std::move(failure));
}

}  // namespace dunekit::update
