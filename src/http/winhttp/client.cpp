// The HTTP client on WinHTTP, which is part of Windows. The settings match the libcurl backend where
// WinHTTP can express them; where Windows differs, and why:
//
// - Certificates are verified against the system's certificate store, not against roots built into the
//   program: WinHTTP takes no root list of its own, and the store is what Windows keeps current (root
//   updates, revocations, a company's own roots). The update's signature, not TLS, is the trust root.
// - gzip is asked for and decoded by WinHTTP itself where the system offers it (Windows 8.1 and later).
//   Where it refuses the option, nothing is asked for, so an answer is never encoded in a way that the
//   program cannot decode.
// - The connect limit holds for name resolution and for each connection attempt on its own (WinHTTP
//   applies it per resolved address); the stall limit holds for the wait for the head and for each read
//   of the body, as WinHTTP's receive limit does.
// - The limit on a request as a whole, where one is asked for, is kept by cutting each of WinHTTP's waits
//   to the time that is left, since WinHTTP has no such limit of its own.
//
// - The proxy is WinHTTP's automatic one, which reads the system's proxy configuration and PAC file
//   itself; the program reads no registry value for it.
//
// Redirects are followed by hand, as in the libcurl backend, to count them and to know the final head.

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "build_config.hpp"
#include "http/client.hpp"
#include "os/win/wide_text.hpp"
#include "text/url_reference.hpp"

namespace dunekit::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRedirectLimit = 5;  // the fifth redirect response of one request is a failure
constexpr std::size_t kDefaultReadBytes = 65'536;

struct InternetDeleter {
    void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own wording of its errors, from its message table; the system's for other codes.
std::string error_text(DWORD code) {
    const HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
    if (winhttp != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE,
            winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring_view message(buffer, buffer != nullptr ? length : 0);
        while (!message.empty() &&
               (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.remove_suffix(1);
        std::string text = os::win::narrow(message);
        if (buffer != nullptr) ::LocalFree(buffer);
        if (!text.empty()) return text;
        switch (code) {  // where the system has no text for them
            case ERROR_WINHTTP_TIMEOUT:
                return "the operation timed out";
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                return "the server name could not be resolved";
            case ERROR_WINHTTP_CANNOT_CONNECT:
                return "could not connect to the server";
            case ERROR_WINHTTP_CONNECTION_ERROR:
                return "the connection to the server was reset or ended";
            case ERROR_WINHTTP_SECURE_FAILURE:
                return "the server's certificate is not trusted or not valid";
            case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
                return "the server's answer could not be read";
            default:
                return fmt::format("WinHTTP error {}", code);
        }
    }
    return os::win::error_text(code);
}

std::string last_error_text() {
    return error_text(::GetLastError());
}

std::unexpected<Failure> failure(Stage stage, std::string message) {
    return std::unexpected(Failure{stage, std::move(message)});
}

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path_and_query;
};

// An absolute http or https address, split for WinHTTP.
std::expected<Target, std::string> crack(const std::string& url) {
    const std::wstring wide = os::win::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        // WinHTTP refuses other schemes outright; name them as the libcurl backend does.
        if (const auto colon = url.find("://"); colon != std::string::npos && colon > 0) {
            const std::string scheme = url.substr(0, colon);
            const bool web = _stricmp(scheme.c_str(), "http") == 0 || _stricmp(scheme.c_str(), "https") == 0;
            if (!web) return std::unexpected(fmt::format("unsupported scheme \"{}\" in \"{}\"", scheme, url));
        }
        return std::unexpected(fmt::format("invalid address \"{}\": {}", url, last_error_text()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::unexpected(fmt::format("unsupported scheme in \"{}\"", url));
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = target.path_and_query.find(L'#'); hash != std::wstring::npos)
        target.path_and_query.resize(hash);  // a fragment is never sent
    if (target.path_and_query.empty()) target.path_and_query = L"/";
    if (target.host.empty()) return std::unexpected(fmt::format("invalid address \"{}\": no host", url));
    return target;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The response's headers, from WinHTTP's raw "Name: value" lines (the status line first).
std::vector<std::pair<std::string, std::string>> response_headers(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                          &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                               raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    raw.resize(size / sizeof(wchar_t));

    std::vector<std::pair<std::string, std::string>> headers;
    const std::string text = os::win::narrow(raw);
    std::string_view rest = text;
    bool status_line = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (status_line) {
            status_line = false;
            continue;
        }
        if (const auto colon = line.find(':'); colon != std::string_view::npos)
            headers.emplace_back(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
    }
    return headers;
}

DWORD status_code(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status;
}

bool is_https(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    return url.size() >= kHttps.size() &&
           std::equal(kHttps.begin(), kHttps.end(), url.begin(), [](char lower, char c) {
               return lower == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
}

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int milliseconds(std::chrono::milliseconds limit) {
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX));
}

// One session for the whole call: the system's proxy, the limits, gzip where the system offers it.
std::expected<InternetHandle, std::string> open_session(const Limits& limits) {
    static const std::wstring user_agent =
        os::win::widen(fmt::format("DuneKIT/{} ({})", APP_VERSION, UPDATE_CHANNEL));
    // WinHTTP's automatic proxy (Windows 8.1 and later) follows the system's settings, a PAC file and
    // WPAD among them; before it, the proxy configured for WinHTTP itself.
    InternetHandle session(::WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.reset(::WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::unexpected(last_error_text());
    const int connect = milliseconds(limits.connect_timeout);
    const int stall = milliseconds(limits.stall_timeout);
    // Resolve, connect, send (0: no limit, as there is no write timeout), receive.
    if (!::WinHttpSetTimeouts(session.get(), connect, connect, 0, stall))
        return std::unexpected(last_error_text());
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects))
        return std::unexpected(last_error_text());
    return session;
}

// Asks for gzip on this request; false where the system cannot decode it (then nothing is asked for).
bool request_gzip(HINTERNET request) {
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    return ::WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
}

// What one request of a redirect chain came to.
struct Answer {
    DWORD status = 0;
    std::optional<std::string> location;
};

class Exchange {
  public:
    Exchange(HINTERNET session, const Limits& limits, const Sink& sink,
             std::optional<Clock::time_point> deadline, const std::wstring& extra_headers)
        : session_(session),
          limits_(limits),
          sink_(sink),
          deadline_(deadline),
          extra_headers_(extra_headers),
          names_encoding_(extra_headers.find(L"Accept-Encoding:") != std::wstring::npos) {}

    // Sends the request and reads the head. A final response's head goes to the sink; its body is read by
    // read_body().
    std::expected<Answer, Failure> send(const std::string& url) {
        const auto target = crack(url);
        if (!target) return failure(Stage::Request, target.error());
        connection_.reset(::WinHttpConnect(session_, target->host.c_str(), target->port, 0));
        if (!connection_) return failure(Stage::Request, last_error_text());
        request_.reset(::WinHttpOpenRequest(connection_.get(), L"GET", target->path_and_query.c_str(),
                                            nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target->secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request_) return failure(Stage::Request, last_error_text());
        // Without it the answer comes unencoded; a caller that names its own encoding gets just that.
        if (!names_encoding_) (void)request_gzip(request_.get());
        if (!fit_limits_to_deadline(true)) return failure(Stage::Request, overall_timeout_text());
        const bool sent =
            extra_headers_.empty()
                ? ::WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                       WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
                : ::WinHttpSendRequest(request_.get(), extra_headers_.c_str(), static_cast<DWORD>(-1L),
                                       WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
        if (!sent || !::WinHttpReceiveResponse(request_.get(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (past_deadline()) return failure(Stage::Request, overall_timeout_text());
            // The request went out and the connection ended before the head was whole: a break.
            const bool broken = sent && (error == ERROR_WINHTTP_CONNECTION_ERROR ||
                                         error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
            return failure(broken ? Stage::Head : Stage::Request, error_text(error));
        }

        Answer answer{.status = status_code(request_.get()), .location = std::nullopt};
        head_ = Head{.status = static_cast<long>(answer.status),
                     .url = url,
                     .headers = response_headers(request_.get())};
        if (is_redirect(answer.status)) answer.location = head_.header("location");
        return answer;
    }

    const Head& head() const { return head_; }

    std::expected<void, Failure> read_body() {
        // Without decoding, a length was announced for exactly these bytes: fewer is a broken answer.
        std::optional<std::uint64_t> announced;
        if (const auto length = head_.header("content-length"); length && !head_.header("content-encoding")) {
            std::uint64_t value = 0;
            bool digits = !length->empty();
            for (const char c : *length) {
                digits = digits && c >= '0' && c <= '9';
                if (digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (digits) announced = value;
        }

        std::vector<char> buffer(limits_.receive_buffer_bytes
                                     ? static_cast<std::size_t>(*limits_.receive_buffer_bytes)
                                     : kDefaultReadBytes);
        std::uint64_t total = 0;
        // The minimum rate, measured over whole windows as libcurl does; checked as data arrives (a line
        // that goes quiet meets the stall limit).
        auto window_start = Clock::now();
        std::uint64_t window_bytes = 0;
        for (;;) {
            if (!fit_limits_to_deadline(false)) return failure(Stage::Body, overall_timeout_text());
            // Waits for what has arrived and reads only that: a read of more may wait for the buffer to fill.
            DWORD available = 0;
            DWORD n = 0;
            const bool read = ::WinHttpQueryDataAvailable(request_.get(), &available) &&
                              (available == 0 ||
                               ::WinHttpReadData(request_.get(), buffer.data(),
                                                 std::min(available, static_cast<DWORD>(buffer.size())), &n));
            if (!read) {
                const DWORD error = ::GetLastError();
                if (past_deadline()) return failure(Stage::Body, overall_timeout_text());
                // Some WinHTTP versions pass the socket's own time-out code on.
                if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) {
                    const std::chrono::duration<double> limit = limits_.stall_timeout;
                    return failure(Stage::Body,
                                   fmt::format("read timed out: no data for {:g} s", limit.count()));
                }
                return failure(Stage::Body, error_text(error));
            }
            if (n == 0) break;
            total += n;
            window_bytes += n;
            if (const auto& rate = limits_.minimum_rate;
                rate && Clock::now() - window_start >= rate->window) {
                if (window_bytes < std::uint64_t{rate->bytes_per_second} * rate->window.count())
                    return failure(
                        Stage::Body,
                        fmt::format("Operation too slow. Less than {} bytes/sec transferred the last "
                                    "{} seconds",
                                    rate->bytes_per_second, rate->window.count()));
                window_start = Clock::now();
                window_bytes = 0;
            }
            if (limits_.max_body_bytes && total > *limits_.max_body_bytes)
                return failure(Stage::Body,
                               fmt::format("response body larger than {} bytes", *limits_.max_body_bytes));
            if (sink_.on_data) {
                if (auto accepted = sink_.on_data({buffer.data(), n}); !accepted)
                    return failure(Stage::Sink, std::move(accepted.error()));
            }
        }
        if (announced && total < *announced)
            return failure(Stage::Body, "response body closed before all bytes were read");
        return {};
    }

  private:
    bool past_deadline() const { return deadline_ && Clock::now() >= *deadline_; }

    std::string overall_timeout_text() const {
        const std::chrono::duration<double> limit =
            limits_.overall_timeout.value_or(std::chrono::milliseconds(0));
        return fmt::format("request timed out: not done within {:g} s", limit.count());
    }

    // WinHTTP knows no limit on a request as a whole: each of its waits is cut to the time that is left.
    // False when none is left.
    bool fit_limits_to_deadline(bool connecting) {
        if (!deadline_) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        const int connect = milliseconds(std::min(limits_.connect_timeout, left));
        const int stall = milliseconds(std::min(limits_.stall_timeout, left));
        if (connecting)
            return ::WinHttpSetTimeouts(request_.get(), connect, connect, milliseconds(left), stall) != 0;
        DWORD receive = static_cast<DWORD>(stall);
        return ::WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive) !=
               0;
    }

    HINTERNET session_;
    const Limits& limits_;
    const Sink& sink_;
    std::optional<Clock::time_point> deadline_;
    const std::wstring& extra_headers_;
    bool names_encoding_ = false;
    InternetHandle connection_;
    InternetHandle request_;
    Head head_;
};

}  // namespace

std::expected<Head, Failure> get(const std::string& url, const Limits& limits, const Sink& sink,
                                 const RequestHeaders& request_headers) {
    std::string header_lines;
    for (const auto& [name, value] : request_headers) header_lines += fmt::format("{}: {}\r\n", name, value);
    const std::wstring extra_headers = os::win::widen(header_lines);
    auto session = open_session(limits);
    if (!session) return failure(Stage::Request, "HTTP client setup failed: " + session.error());

    // The whole call, redirects included, ends within the overall limit when there is one.
    std::optional<Clock::time_point> deadline;
    if (limits.overall_timeout) deadline = Clock::now() + *limits.overall_timeout;
    const std::string first = url;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        Exchange exchange(session->get(), limits, sink, deadline, extra_headers);
        const auto answer = exchange.send(current);
        if (!answer) return std::unexpected(answer.error());

        if (answer->location) {
            if (redirects + 1 >= kRedirectLimit)
                return std::unexpected(
                    Failure(Stage::Request,
                            fmt::format("{}: too many redirects (redirected from {})", current, first),
                            static_cast<long>(answer->status)));
            auto next = text::resolve_reference(current, *answer->location);
            if (!next) return failure(Stage::Request, next.error());
            if (limits.https_stays_https && is_https(current) && !is_https(*next))
                return failure(Stage::Request,
                               fmt::format("{}: redirect from https to {} refused", current, *next));
            current = std::move(*next);
            continue;
        }
        if (answer->status >= 400) {
            std::string text = fmt::format("{}: status code {}", current, answer->status);
            if (redirects > 0) text += fmt::format(" (redirected from {})", first);
            return std::unexpected(Failure(Stage::Request, std::move(text), static_cast<long>(answer->status),
                                           exchange.head().header("retry-after")));
        }
        if (sink.on_head) {
            if (auto accepted = sink.on_head(exchange.head()); !accepted)
                return failure(Stage::Sink, std::move(accepted.error()));
        }
        if (auto body = exchange.read_body(); !body) return std::unexpected(std::move(body.error()));
        return exchange.head();
    }
}

}  // namespace dunekit::http
