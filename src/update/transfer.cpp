#include "update/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "text/text.hpp"
#include "update/candidates.hpp"
#include "update/progress.hpp"

namespace dunekit::update {

namespace {

// Requests after a break, per address: each asks for the rest or starts over.
constexpr int kMaxRetries = 2;

// The validator that guards a range request: a strong ETag, else Last-Modified. A weak ETag cannot
// promise the same bytes.
struct Validator {
    std::string header;  // "ETag" or "Last-Modified"
    std::string value;
};

std::optional<Validator> range_validator(const http::Head& head) {
    if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/"))
        return Validator{"ETag", *etag};
    if (const auto modified = head.header("Last-Modified"); modified && !modified->empty())
        return Validator{"Last-Modified", *modified};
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

// A number of exactly `digits` ASCII digits at `at`.
std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size() || !all_digits(text.substr(at, digits))) return std::nullopt;
    int value = 0;
    for (const char c : text.substr(at, digits)) value = value * 10 + (c - '0');
    return value;
}

// An HTTP date in its one preferred form, "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
    const auto month = std::ranges::find(kMonths, text.substr(8, 3));
    const auto day = number_at(text, 5, 2);
    const auto year = number_at(text, 12, 4);
    const auto hour = number_at(text, 17, 2);
    const auto minute = number_at(text, 20, 2);
    const auto second = number_at(text, 23, 2);
    if (month == kMonths.end() || !day || !year || !hour || !minute || !second || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const std::chrono::year_month_day date{
        std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
        std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

// How the requests for one address ended.
struct AddressFailure {
    TransferFailure::Kind kind;
    std::string text;
    std::string last_reason;  // of the last request, for the log
};

// What all addresses of one transfer share: the time waited for busy servers.
struct BusyTally {
    std::chrono::seconds waited{0};
};

// The requests for one address: the first, and after a break (before or inside the body, or a body that
// ended short) at most kMaxRetries more, besides the requests after busy answers. A body that broke is
// continued with a range request where its validator proves the rest belongs to these bytes, and read
// again from the start where nothing can.
class AddressTransfer {
  public:
    AddressTransfer(const TransferOptions& options, TransferBody& body, BusyTally& tally)
        : options_(options), body_(body), tally_(tally) {}

    std::expected<void, AddressFailure> run(const std::string& url) {
        using Kind = TransferFailure::Kind;
        std::string break_text;
        int busy_answers = 0;
        for (int request = 0; request <= kMaxRetries;) {
            http::RequestHeaders headers = options_.headers;
            resuming_ = first_head_.has_value();
            if (resuming_ && asks_for_rest()) {
                headers.emplace_back("Range", fmt::format("bytes={}-", received_));
                headers.emplace_back("If-Range", validator_->value);
            }
            const auto head = http::get(url, options_.limits, sink(), headers);
            resuming_ = false;
            if (head) {
                const auto expected = options_.expected_length;
                if (!expected || received_ >= *expected) return {};
                // An answer without a length (HTTP/1.0) that the line cut looks complete: only the
                // length the manifest states shows the cut.
                break_text = fmt::format("{} bytes, {} announced", received_, *expected);
                log(fmt::format("GET {} ended short: {}", url, break_text));
                if (!validator_ || encoded_ || !options_.resume) start_over_ = true;
                ++request;
                continue;
            }
            const http::Failure& failure = head.error();
            switch (failure.stage) {
                case http::Stage::Request:
                    if (is_busy_status(failure.status) && busy_answers < options_.busy.max_retries) {
                        if (const auto wait = busy_wait(failure)) {
                            ++busy_answers;
                            log(fmt::format("GET {} busy (status {}): asked again in {} s", url,
                                            failure.status, wait->count()));
                            if (options_.waiting) options_.waiting(*wait);
                            if (options_.sleep) options_.sleep(*wait);
                            tally_.waited += *wait;
                            continue;
                        }
                    }
                    if (first_head_)
                        return std::unexpected(AddressFailure{Kind::Broken, break_text, failure.message});
                    return std::unexpected(
                        AddressFailure{failure.status != 0 ? Kind::Refused : Kind::Unanswered,
                                       failure.message, failure.message});
                case http::Stage::Head:
                    break_text = failure.message;
                    ++request;
                    continue;
                case http::Stage::Body:
                    break_text = failure.message;
                    // Without a validator nothing proves a range answer continues the file: start over.
                    if (!validator_ || encoded_ || !options_.resume) start_over_ = true;
                    ++request;
                    continue;
                case http::Stage::Sink:
                    if (range_refused_) {
                        range_refused_ = false;
                        log(fmt::format("GET {} read again from the start: {}", url, failure.message));
                        ++request;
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
    void log(const std::string& line) const {
        if (options_.log) options_.log(text::loggable(text::mask_passwords(line)));
    }

    // The wait before asking a busy server again; nothing when it asks for more than the bounds allow.
    std::optional<std::chrono::seconds> busy_wait(const http::Failure& failure) const {
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        std::optional<std::chrono::seconds> wait;
        if (failure.retry_after) wait = retry_after_wait(*failure.retry_after, now);
        if (!wait) wait = options_.busy.when_unnamed;
        if (*wait > options_.busy.longest || tally_.waited + *wait > options_.busy.in_all)
            return std::nullopt;
        return wait;
    }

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

    // Whether a 206 is the rest of the bytes the first answer began: from where they stand, of the same
    // encoding, naming the validator the range was asked with and the first answer's whole length. A
    // server that ignores If-Range answers 206 from a changed file, too.
    bool continues_file(const http::Head& rest) const {
        const auto range = parse_content_range(rest.header("Content-Range").value_or(""));
        if (!range || range->first != received_ || rest.header("Content-Encoding")) return false;
        if (rest.header(validator_->header) != validator_->value) return false;
        const auto first_etag = first_head_->header("ETag");
        const auto etag = rest.header("ETag");
        if (first_etag && etag && *first_etag != *etag) return false;
        if (whole_length_ != 0 && range->length != whole_length_) return false;
        if (options_.expected_length && range->length && *range->length != *options_.expected_length)
            return false;
        return true;
    }

    // The answer to a request after a break: the rest itself (206 from where the file stands), or the
    // whole file again (200), which starts the file over.
    std::expected<void, std::string> on_resumed_head(const http::Head& head) {
        if (head.status == 206 && asks_for_rest()) {
            if (continues_file(head)) return {};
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
    BusyTally& tally_;

    std::optional<http::Head> first_head_;
    std::optional<Validator> validator_;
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

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::chrono::sys_seconds now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (all_digits(value)) {
        // More than a day reads as "much longer than any bound": no overflow for a long run of digits.
        if (value.size() > 6) return std::chrono::seconds(86'400);
        return std::chrono::seconds(announced_length(value));
    }
    const auto date = parse_http_date(value);
    if (!date) return std::nullopt;
    return std::max(std::chrono::seconds(0), *date - now);
}

bool is_busy_status(long status) {
    return status == 503 || status == 429;
}

namespace {

// The server an address names: its authority without credentials ("host:port"), the same for both schemes.
std::string server_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
}

std::optional<std::string> scheme_named(std::string_view url) {
    for (const char* scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) return std::string(scheme);
    }
    return std::nullopt;
}

// The failures of one transfer, from the most telling: an answer that came but never whole, then a
// refusing status, then no answer at all.
int weight(TransferFailure::Kind kind) {
    switch (kind) {
        case TransferFailure::Kind::Broken:
            return 2;
        case TransferFailure::Kind::Refused:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string> SchemeMemory::candidates(const std::string& url) const {
    std::vector<std::string> candidates = signed_file_candidates(url);
    const auto scheme = scheme_of(url);
    if (scheme && candidates.size() == 2 && candidates[1].starts_with(*scheme))
        std::swap(candidates[0], candidates[1]);
    return candidates;
}

void SchemeMemory::answered(const std::string& candidate) {
    const auto scheme = scheme_named(candidate);
    if (!scheme) return;
    const std::string host = server_of(candidate);
    const auto known = std::ranges::find(servers_, host, &Server::host);
    if (known != servers_.end())
        known->scheme = *scheme;
    else
        servers_.push_back(Server{.host = host, .scheme = *scheme});
}

std::optional<std::string> SchemeMemory::scheme_of(std::string_view url) const {
    const auto known = std::ranges::find(servers_, server_of(url), &Server::host);
    if (known == servers_.end()) return std::nullopt;
    return known->scheme;
}

std::expected<std::string, TransferFailure> transfer_file(const std::string& url,
                                                          const TransferOptions& options,
                                                          TransferBody& body) {
    using Kind = TransferFailure::Kind;
    const auto log = [&options](const std::string& line) {
        if (options.log) options.log(text::loggable(text::mask_passwords(line)));
    };
    TransferFailure failure{.kind = Kind::Unanswered, .text = "", .failed_addresses = {}};
    std::optional<AddressFailure> telling;  // the most telling failure so far (weight)
    BusyTally tally;
    std::vector<std::string> sources{url};
    sources.insert(sources.end(), options.mirror_addresses.begin(), options.mirror_addresses.end());
    for (std::size_t source = 0; source < sources.size(); ++source) {
        const auto candidates = options.schemes ? options.schemes->candidates(sources[source])
                                                : signed_file_candidates(sources[source]);
        for (const std::string& candidate : candidates) {
            AddressTransfer transfer(options, body, tally);
            auto fetched = transfer.run(candidate);
            failure.body_begun = failure.body_begun || transfer.body_begun();
            if (fetched) {
                if (options.schemes) options.schemes->answered(candidate);
                if (source > 0) {
                    for (const auto& line : failure.failed_addresses) log(line);
                    log(fmt::format("mirror {} served {}", source, candidate));
                }
                return candidate;
            }
            const Kind kind = fetched.error().kind;
            failure.failed_addresses.push_back(
                fmt::format("GET {} failed: {}", candidate, fetched.error().last_reason));
            // The body itself refused: no other address can mend that.
            if (kind == Kind::BodyNotBegun || kind == Kind::BodyRefused) {
                failure.kind = kind;
                failure.text = std::move(fetched.error().text);
                return std::unexpected(std::move(failure));
            }
            // Of the addresses that gave no answer, the last one's reason is told.
            if (!telling || weight(kind) > weight(telling->kind) ||
                (kind == Kind::Unanswered && telling->kind == Kind::Unanswered))
                telling = fetched.error();
            // Breaks beyond the retries: the twin over the other scheme is the same server's same file.
            if (kind == Kind::Broken) break;
        }
    }
    failure.kind = telling->kind;
    failure.text = std::move(telling->text);
    return std::unexpected(std::move(failure));
}

}  // namespace dunekit::update
