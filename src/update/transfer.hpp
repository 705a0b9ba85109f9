#pragma once
// The transfer of one file of an update from its address, or from the same address over the other scheme.
//
// A transfer that breaks off, before its head is whole or inside its body, or that ends short of the
// length it must have, is asked again, twice at most: for the rest (a range request guarded by the first
// answer's validator, and taken only when the answer names that validator and the first answer's length),
// or for the whole file where nothing guards the rest (no or a weak validator, an encoded answer). A busy
// server (503, 429) is asked again after the wait its Retry-After names, within bounds. The other scheme is
// tried when an address gave no answer or a refusing status; the scheme that answered at a server is asked
// first for the rest of the update. A file its own address gives up on is asked at the update site's
// mirrors in turn, each the same way.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"

namespace dunekit::update {

// Where the body of a transfer goes.
class TransferBody {
  public:
    enum class Start {
        First,  // the first body of this transfer
        Again,  // the file is read again from its first byte: what came before is void
    };
    virtual ~TransferBody() = default;
    // A body begins at its first byte; `head` is its answer. A failure ends the transfer.
    virtual std::expected<void, std::string> begin(const http::Head& head, Start start) = 0;
    // The body's next bytes, in order. A failure ends the transfer.
    virtual std::expected<void, std::string> append(std::span<const char> bytes) = 0;
};

// How long busy servers (503, 429) may keep one transfer waiting.
struct BusyWaits {
    int max_retries = 3;                   // requests after a busy answer, per address
    std::chrono::seconds when_unnamed{2};  // the wait when the answer names none
    std::chrono::seconds longest{30};      // an answer asking for more is not waited for
    std::chrono::seconds in_all{60};       // the most one transfer waits
};

// The wait a "Retry-After" value asks for: delay seconds, or an HTTP date (counted from `now`); nothing
// for a value that is neither.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::chrono::sys_seconds now);

// Whether a status means "busy, ask again later".
bool is_busy_status(long status);

// The scheme ("https://" or "http://") that answered at each server, for the rest of an update (the
// update check hands its own to the download): an address over the other scheme is asked over this one
// first, so that a port that never answers costs its wait once per update, not once per file.
class SchemeMemory {
  public:
    // The addresses tried for `url` (update/candidates.hpp), the scheme that answered at its server first.
    std::vector<std::string> candidates(const std::string& url) const;
    void answered(const std::string& candidate);
    // The scheme remembered for the server of `url`, if any.
    std::optional<std::string> scheme_of(std::string_view url) const;

    bool operator==(const SchemeMemory&) const = default;

  private:
    struct Server {
        std::string host;  // the authority without credentials: "host:port"
        std::string scheme;
        bool operator==(const Server&) const = default;
    };
    std::vector<Server> servers_;
};

struct TransferOptions {
    http::Limits limits;
    http::RequestHeaders headers;  // sent with every request
    bool resume = true;            // false: a body that broke is read again from its start
    // The length the body must have (the manifest states it): a body that ends short of it is a break.
    std::optional<std::uint64_t> expected_length;
    BusyWaits busy;
    SchemeMemory* schemes = nullptr;  // none: the address's own scheme first
    // The same file on the update site's mirrors (update/candidates.hpp's mirror_addresses), asked in turn
    // when the file's own address (and its twin over the other scheme) gives it up without an answer
    // whole: no answer, a refusing status, or breaks beyond the retries.
    std::vector<std::string> mirror_addresses;
    // Pauses the thread for a busy server; `waiting` is told before each pause.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::chrono::seconds)> waiting;
    // One line for the update log: each busy answer and each short body.
    std::function<void(std::string_view)> log;
};

struct TransferFailure {
    enum class Kind {
        Unanswered,    // no address gave an answer; `text` is the last one's reason
        Refused,       // an address answered, but not with the file (a status of 400 or above, a
                       // redirect loop); `text` names it
        Broken,        // an answer came, but never whole; `text` is the last break's reason
        BodyNotBegun,  // the body refused to begin (no update file); `text` is its reason
        BodyRefused,   // the body refused bytes; `text` is its reason
    };
    Kind kind;
    std::string text;
    bool body_begun = false;  // the body began at least once
    // "GET {address} failed: {reason}" for each address that failed, in the order tried.
    std::vector<std::string> failed_addresses;
};

// Streams the file at `url` (or its other-scheme twin, or a mirror's address of it) into `body`. Returns the
// address that answered; one served by a mirror is named in the log, after the failures that led there.
// When no address answers whole, the failure is the first broken answer's, else the first refusing
// status's, else the last address's: a second scheme's or a mirror's "connection refused" never hides the
// status the first one answered. A body that refused to begin or refused bytes ends the transfer at once.
std::expected<std::string, TransferFailure> transfer_file(const std::string& url,
                                                          const TransferOptions& options, TransferBody& body);

}  // namespace dunekit::update
