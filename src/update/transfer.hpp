#pragma once
// The transfer of one file of an update from its address, or from the same address over the other scheme.
//
// A transfer that breaks off, before its head is whole or inside its body, is asked again, twice at most:
// for the rest (a range request guarded by the first answer's validator), or for the whole file where
// nothing guards the rest (no or a weak validator, an encoded answer). Only when no answer came at all is
// the address's other-scheme twin tried.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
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

struct TransferOptions {
    http::Limits limits;
    http::RequestHeaders headers;  // sent with every request
    bool resume = true;            // false: a body that broke is read again from its start
};

struct TransferFailure {
    enum class Kind {
        Unanswered,    // no candidate gave an answer; `text` is the last one's reason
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

// Streams the file at `url` (or its other-scheme twin) into `body`. Returns the address that answered.
std::expected<std::string, TransferFailure> transfer_file(const std::string& url,
                                                          const TransferOptions& options, TransferBody& body);

}  // namespace dunekit::update
