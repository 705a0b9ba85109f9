#pragma once
// HTTP(S) GET with one set of settings on every platform: libcurl on Linux (curl/client.cpp), WinHTTP on
// Windows (winhttp/client.cpp, which lists where Windows differs). Each call builds its own client and drops
// it at the end, so nothing (connections, cookies) carries over between calls.
//
// Settings: redirects (301, 302, 303, 307, 308 with a Location header) are followed, and the fifth
// redirect response of one request is a failure; the system's proxy settings as the platform resolves them
// (GIO's proxy resolver, which follows the desktop's settings; WinHTTP's automatic proxy with the system's
// configuration and PAC), the program reading no environment variable or registry value itself; gzip is
// requested and decoded; server certificates are verified against the system's trust store, read at run
// time; the connection phase (name resolution, TCP, TLS) has a time limit, and so has every wait for data
// once the request is sent; the request as a whole has one only when asked. A final status of 400 or
// above is a failure. Every request names the program, its version and its channel as its user agent,
// "DuneKIT/<version> (<channel>)", so that a publisher can count them in the server's log.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dunekit::http {

struct Limits {
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds stall_timeout{12'000};  // longest wait for the next bytes
    std::optional<std::uint64_t> max_body_bytes;      // of the decoded body; one byte more fails
    std::optional<long> receive_buffer_bytes;         // largest piece read from the connection at once
    // Longest time one request may take as a whole, connection and redirects included; none when not set.
    // Without it a server sending one byte now and then holds the request for ever.
    std::optional<std::chrono::milliseconds> overall_timeout;
    // The slowest a transfer may go: fewer bytes than `bytes_per_second` on average over `window` fail it
    // at the stage it has reached. Without it a server sending a byte just within the stall limit holds a
    // request that has no overall limit for ever.
    struct MinimumRate {
        std::uint32_t bytes_per_second;
        std::chrono::seconds window;
    };
    std::optional<MinimumRate> minimum_rate;
    // A request that began on https fails at a redirect to plain http: for what no signature covers.
    bool https_stays_https = false;
};

// The final response's status line and headers.
struct Head {
    long status = 0;
    std::string url;  // the address finally requested
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class Stage {
    Request,  // no usable response: bad address, connection, TLS, time-out, redirects, status >= 400
    // The request went out and the connection ended before a response head was whole (closed, reset):
    // a break like one in the body, worth asking again, unlike a server that cannot be reached.
    Head,
    Body,  // the response came, reading its body failed (also: body over the limit)
    Sink,  // the caller's sink refused the head or a chunk
};

struct Failure {
    Failure(Stage failed_stage, std::string text, long final_status = 0,
            std::optional<std::string> retry_after_value = std::nullopt)
        : stage(failed_stage),
          message(std::move(text)),
          status(final_status),
          retry_after(std::move(retry_after_value)) {}

    Stage stage;
    std::string message;
    // The status of the answer that failed the request: a final one of 400 or above, or the redirect past
    // the limit; 0 when no answer came.
    long status = 0;
    std::optional<std::string> retry_after;  // that answer's "Retry-After", when it had one
};

// Receives the final response: its head once, then the decoded body in chunks. An error from either
// aborts the transfer with Stage::Sink and that text.
struct Sink {
    std::function<std::expected<void, std::string>(const Head&)> on_head;
    std::function<std::expected<void, std::string>(std::span<const char>)> on_data;
};

// Headers sent with a request besides the client's own (a range and its validator, for instance); they go
// with every request of a redirect chain. Names and values are ASCII without line breaks. An
// "Accept-Encoding" among them replaces the client's own request for gzip (a gzip answer is still
// decoded).
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// GET `url` and stream the final response into the sink. Returns the head of the final response.
std::expected<Head, Failure> get(const std::string& url, const Limits& limits, const Sink& sink,
                                 const RequestHeaders& request_headers = {});

struct Response {
    Head head;
    std::string body;
};

// GET `url` and collect the whole decoded body.
std::expected<Response, Failure> get_all(const std::string& url, const Limits& limits);

}  // namespace dunekit::http
