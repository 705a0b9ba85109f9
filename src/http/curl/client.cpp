// The HTTP client on libcurl: Linux and the other POSIX systems.
#include "http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "build_config.hpp"
#include "http/curl/curl_library.hpp"
#include "http/curl/system_proxy.hpp"
#include "http/curl/trust.hpp"

namespace dunekit::http {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
    const CurlLibrary* curl;
    void operator()(CURLU* handle) const { curl->url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
    const CurlLibrary* curl;
    void operator()(char* text) const { curl->free(text); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

struct ListDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

constexpr int kRedirectLimit = 5;  // the fifth redirect response of one request is a failure

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The connection ended under the transfer (as opposed to a time-out, a refusal or a bad answer).
bool is_break(CURLcode rc) {
    return rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
           rc == CURLE_SEND_ERROR;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// For an address that absolute_url() has written out: its scheme is in lower case.
bool is_https(std::string_view url) {
    return url.starts_with("https://");
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// `reference` as an absolute http or https address, resolved against `base` when one is given. libcurl
// would otherwise guess a scheme for an address without one; here that is an error.
std::expected<std::string, std::string> absolute_url(const CurlLibrary& curl, const std::string* base,
                                                     const std::string& reference) {
    const UrlHandle url(curl.url(), UrlDeleter{&curl});
    if (!url) return std::unexpected(std::string("out of memory"));
    if (base) {
        if (const auto rc = curl.url_set(url.get(), CURLUPART_URL, base->c_str(), 0); rc != CURLUE_OK)
            return std::unexpected(fmt::format("invalid address \"{}\": {}", *base, curl.url_strerror(rc)));
    }
    if (const auto rc = curl.url_set(url.get(), CURLUPART_URL, reference.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(fmt::format("invalid address \"{}\": {}", reference, curl.url_strerror(rc)));

    char* raw = nullptr;
    if (curl.url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
        return std::unexpected(fmt::format("invalid address \"{}\": no scheme", reference));
    const CurlString scheme(raw, CurlFree{&curl});
    if (!equal_ignoring_case(scheme.get(), "http") && !equal_ignoring_case(scheme.get(), "https"))
        return std::unexpected(fmt::format("unsupported scheme \"{}\" in \"{}\"", scheme.get(), reference));

    if (const auto rc = curl.url_get(url.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK)
        return std::unexpected(fmt::format("invalid address \"{}\": {}", reference, curl.url_strerror(rc)));
    const CurlString absolute(raw, CurlFree{&curl});
    return std::string(absolute.get());
}

// One request of a redirect chain: collects the response head, decides what the response means, and
// passes the body of a final response on to the sink.
struct Exchange {
    Exchange(const CurlLibrary& library, CURL* handle, const Limits& request_limits, const Sink& body_sink,
             std::string address)
        : lib(library), curl(handle), limits(request_limits), sink(body_sink), url(std::move(address)) {}

    const CurlLibrary& lib;
    CURL* curl;
    const Limits& limits;
    const Sink& sink;
    std::string url;

    std::vector<std::pair<std::string, std::string>> block;  // headers of the block being read
    bool head_done = false;                                  // the final response's head is complete
    Head head;
    std::optional<std::string> location;     // the response is a redirect to follow
    long failed_status = 0;                  // the response has a status of 400 or above
    std::optional<std::string> retry_after;  // of that response
    std::optional<Failure> failure;          // a reason of our own for aborting the transfer
    std::uint64_t body_bytes = 0;
    bool request_sent = false;
    Clock::time_point last_data{};
    curl_off_t last_received = 0;

    void saw_data() { last_data = Clock::now(); }

    // Returns false to abort the transfer.
    bool end_of_head(long status) {
        Head candidate{.status = status, .url = url, .headers = std::move(block)};
        if (is_redirect(status)) {
            if (auto target = candidate.header("location")) {
                location = std::move(*target);
                return false;  // its body is of no interest
            }
        }
        if (status >= 400) {
            failed_status = status;
            retry_after = candidate.header("retry-after");
            return false;
        }
        head = std::move(candidate);
        head_done = true;
        if (sink.on_head) {
            if (auto accepted = sink.on_head(head); !accepted) {
                failure = Failure{Stage::Sink, std::move(accepted.error())};
                return false;
            }
        }
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.saw_data();
    if (exchange.head_done) return length;  // trailers after a chunked body

    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        exchange.block.clear();  // a new response: interim, redirect or final
        return length;
    }
    if (!line.empty()) {
        if (const auto colon = line.find(':'); colon != std::string_view::npos)
            exchange.block.emplace_back(trim_blanks(line.substr(0, colon)),
                                        trim_blanks(line.substr(colon + 1)));
        return length;
    }
    long status = 0;
    exchange.lib.easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // interim response; the real one follows
    return exchange.end_of_head(status) ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    exchange.saw_data();
    exchange.body_bytes += length;
    if (exchange.limits.max_body_bytes && exchange.body_bytes > *exchange.limits.max_body_bytes) {
        exchange.failure = Failure{
            Stage::Body, fmt::format("response body larger than {} bytes", *exchange.limits.max_body_bytes)};
        return 0;
    }
    if (exchange.sink.on_data) {
        if (auto accepted = exchange.sink.on_data({data, length}); !accepted) {
            exchange.failure = Failure{Stage::Sink, std::move(accepted.error())};
            return 0;
        }
    }
    return length;
}

// Called once the connection stands and the request is about to go out: from here on, every wait
// for data counts against the stall limit (the connection phase has its own limit).
int on_request(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.request_sent = true;
    exchange.saw_data();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this often while data flows and about once a second while the line is quiet.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (received != exchange.last_received) {
        exchange.last_received = received;
        exchange.saw_data();
    }
    if (exchange.request_sent && Clock::now() - exchange.last_data > exchange.limits.stall_timeout) {
        const std::chrono::duration<double> limit = exchange.limits.stall_timeout;
        exchange.failure = Failure{exchange.head_done ? Stage::Body : Stage::Request,
                                   fmt::format("read timed out: no data for {:g} s", limit.count())};
        return 1;
    }
    return 0;
}

CURLcode configure(const CurlLibrary& lib, CURL* curl, const Limits& limits, char* error_text) {
    static const std::string user_agent = fmt::format("DuneKIT/{} ({})", APP_VERSION, UPDATE_CHANNEL);
    static const std::optional<std::string> ca_file = ca_file_override();

    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = lib.easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, to count them and to know the final head
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (limits.minimum_rate) {
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.minimum_rate->bytes_per_second));
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.minimum_rate->window.count()));
    }
    // The proxy of each request is the system's (curl/system_proxy.hpp), set per address; libcurl's own
    // reading of the environment's proxy variables is switched off by naming the proxy and no exceptions.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_USERAGENT, user_agent.c_str());
    if (ca_file) {
        set(CURLOPT_CAINFO, ca_file->c_str());
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_PREREQFUNCTION, &on_request);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (limits.receive_buffer_bytes) set(CURLOPT_BUFFERSIZE, *limits.receive_buffer_bytes);
    return rc;
}

CURLcode aim(CURL* curl, Exchange& exchange) {
    CURLcode rc = exchange.lib.easy_setopt(curl, CURLOPT_URL, exchange.url.c_str());
    for (const CURLoption option :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA}) {
        if (rc == CURLE_OK) rc = exchange.lib.easy_setopt(curl, option, static_cast<void*>(&exchange));
    }
    return rc;
}

// Performs the request through the first of `proxies` that can be reached: a proxy that refuses the
// connection or whose name does not resolve gives way to the next (a PAC file names fallbacks so).
CURLcode perform_through(const CurlLibrary& lib, CURL* curl, const Exchange& exchange,
                         const std::vector<std::string>& proxies) {
    CURLcode rc = CURLE_OK;
    for (const std::string& proxy : proxies) {
        rc = lib.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (rc != CURLE_OK) return rc;
        rc = lib.easy_perform(curl);
        const bool proxy_unreachable = !proxy.empty() && !exchange.request_sent &&
                                       (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY);
        if (!proxy_unreachable) break;
    }
    return rc;
}

std::unexpected<Failure> request_failure(std::string message) {
    return std::unexpected(Failure{Stage::Request, std::move(message)});
}

}  // namespace

std::expected<Head, Failure> get(const std::string& url, const Limits& limits, const Sink& sink,
                                 const RequestHeaders& request_headers) {
    const auto library = curl_library();
    if (!library) return request_failure(library.error());
    const CurlLibrary& lib = **library;
    const auto first = absolute_url(lib, nullptr, url);
    if (!first) return request_failure(first.error());

    const EasyHandle curl(lib.easy_init(), EasyDeleter{&lib});
    if (!curl) return request_failure("HTTP client initialisation failed");
    char error_text[CURL_ERROR_SIZE] = {};
    if (const CURLcode rc = configure(lib, curl.get(), limits, error_text); rc != CURLE_OK)
        return request_failure(fmt::format("HTTP client setup failed: {}", lib.easy_strerror(rc)));
    HeaderList headers(nullptr, ListDeleter{&lib});
    for (const auto& [name, value] : request_headers) {
        curl_slist* longer = lib.slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
        if (!longer) return request_failure("HTTP client setup failed: out of memory");
        (void)headers.release();  // now part of the longer list
        headers.reset(longer);
    }
    if (headers && lib.easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK)
        return request_failure("HTTP client setup failed: request headers");

    // One deadline for the whole chain: each hop gets what is left of it.
    const std::optional<Clock::time_point> deadline =
        limits.overall_timeout ? std::optional(Clock::now() + *limits.overall_timeout) : std::nullopt;
    std::string current = *first;
    for (int redirects = 0;; ++redirects) {
        Exchange exchange(lib, curl.get(), limits, sink, current);
        error_text[0] = '\0';
        if (const CURLcode rc = aim(curl.get(), exchange); rc != CURLE_OK)
            return request_failure(fmt::format("HTTP client setup failed: {}", lib.easy_strerror(rc)));
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                const std::chrono::duration<double> limit = *limits.overall_timeout;
                return request_failure(fmt::format("{}: timed out after {:g} s in all (redirected from {})",
                                                   current, limit.count(), *first));
            }
            lib.easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        const CURLcode rc = perform_through(lib, curl.get(), exchange, system_proxies(current));

        if (exchange.location) {
            if (redirects + 1 >= kRedirectLimit) {
                long status = 0;
                lib.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
                return std::unexpected(Failure(
                    Stage::Request,
                    fmt::format("{}: too many redirects (redirected from {})", current, *first), status));
            }
            auto next = absolute_url(lib, &current, *exchange.location);
            if (!next) return request_failure(next.error());
            if (limits.https_stays_https && is_https(current) && !is_https(*next))
                return request_failure(fmt::format("{}: redirect from https to {} refused", current, *next));
            current = std::move(*next);
            continue;
        }
        if (exchange.failed_status != 0) {
            std::string text = fmt::format("{}: status code {}", current, exchange.failed_status);
            if (redirects > 0) text += fmt::format(" (redirected from {})", *first);
            return std::unexpected(Failure(Stage::Request, std::move(text), exchange.failed_status,
                                           std::move(exchange.retry_after)));
        }
        if (exchange.failure) return std::unexpected(std::move(*exchange.failure));
        if (rc != CURLE_OK) {
            std::string text = error_text[0] != '\0' ? error_text : lib.easy_strerror(rc);
            const Stage stage = exchange.head_done                      ? Stage::Body
                                : exchange.request_sent && is_break(rc) ? Stage::Head
                                                                        : Stage::Request;
            return std::unexpected(Failure{stage, std::move(text)});
        }
        // libcurl takes a connection closed after a status line for an answer without a body.
        if (!exchange.head_done)
            return std::unexpected(
                Failure{exchange.request_sent ? Stage::Head : Stage::Request,
                        fmt::format("{}: connection closed before the whole head", current)});
        return std::move(exchange.head);
    }
}

}  // namespace dunekit::http
