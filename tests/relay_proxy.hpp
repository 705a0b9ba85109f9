#pragma once
// A small HTTP relay in front of a server, for faults a real server does not make on its own: it can drop
// the connection once, part way through the head or the body of a chosen file, answer a chosen file as a
// busy server does (503 or 429) a number of times, and can strip the range headers of requests (a server
// that ignores ranges). It counts the bytes it relays to the client and notes
// each request line with the range and the encodings it asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"

namespace dunekit::testing {

class RelayProxy {
  public:
    struct Request {
        std::string target;           // the path asked for
        std::string range;            // the Range header as relayed, empty when none
        std::string accept_encoding;  // the encodings the client asked for, empty when none
    };

    explicit RelayProxy(int upstream_port) : upstream_port_(upstream_port) {
        const auto listener = dunekit::testing::listen_on_loopback(16, "relay");
        fd_ = listener.fd;
        port_ = listener.port;
        // Started in the constructor body, when the members declared after `thread_`, such as the
        // mutex, are already initialised. Starting it in the initialiser list would let `serve`
        // use them too early.
        thread_ = std::thread([this] { serve(); });
    }
    RelayProxy(const RelayProxy&) = delete;
    RelayProxy& operator=(const RelayProxy&) = delete;
    ~RelayProxy() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown makes a blocked `accept` fail, which ends `serve`. A relay still under way
        // is finished first, so this join can wait on its sockets.
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The next answer for `target` breaks off once `fraction` of its body has been relayed; `on_drop` runs
    // before the connection closes.
    void drop_once(std::string target, double fraction, std::function<void()> on_drop = nullptr) {
        cut_once(std::move(target), Cut{.in_head = false, .fraction = fraction, .bytes = 0},
                 std::move(on_drop));
    }
    // The next answer for `target` breaks off after `bytes` of its head (0: before its first byte).
    void cut_head_once(std::string target, std::uint64_t bytes) {
        cut_once(std::move(target), Cut{.in_head = true, .fraction = std::nullopt, .bytes = bytes});
    }
    // The next answer for `target` breaks off after `bytes` of its body, whether a length is announced or
    // not (a compressed answer of nginx announces none).
    void cut_body_once(std::string target, std::uint64_t bytes) {
        cut_once(std::move(target), Cut{.in_head = false, .fraction = std::nullopt, .bytes = bytes});
    }

    // The next `times` requests for `target` are answered `status` without asking the server, with a
    // "Retry-After: <retry_after>" when one is given.
    void busy(std::string target, int status, std::optional<std::string> retry_after, int times = 1) {
        const std::lock_guard lock(mutex_);
        busy_target_ = std::move(target);
        busy_times_ = times;
        busy_answer_ = "HTTP/1.1 " + std::to_string(status) +
                       (status == 429 ? " Too Many Requests" : " Busy") + "\r\n" +
                       (retry_after ? "Retry-After: " + *retry_after + "\r\n" : "") +
                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
    }

    void ignore_ranges(bool ignore) { ignore_ranges_ = ignore; }

    std::uint64_t bytes_relayed() const { return bytes_relayed_; }
    std::vector<Request> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    void reset_counts() {
        const std::lock_guard lock(mutex_);
        requests_.clear();
        bytes_relayed_ = 0;
        busy_times_ = 0;
    }

  private:
    struct Cut {
        bool in_head = false;
        std::optional<double> fraction;  // of the announced body length
        std::uint64_t bytes = 0;         // when no fraction: of the head or of the body
    };

    void cut_once(std::string target, Cut cut, std::function<void()> on_drop = nullptr) {
        const std::lock_guard lock(mutex_);
        drop_target_ = std::move(target);
        cut_ = cut;
        on_drop_ = std::move(on_drop);
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        for (std::size_t sent = 0; sent < size;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it,
            // SIGPIPE could end the whole test process when a client hangs up early.
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Header names are case-insensitive, so they are compared in lower case; only ASCII letters
    // change.
    static std::string lower(std::string text) {
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    }

    void serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            relay(client);  // one connection at a time is all the download makes
            ::close(client);
        }
    }

    void relay(int client) {
        std::string head;
        char buffer[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        head.resize(head.find("\r\n\r\n") + 2);
        // The request again, header by header: one connection per request, ranges kept or not.
        std::string request_line = head.substr(0, head.find("\r\n"));
        std::string forwarded = request_line + "\r\n";
        std::string range;
        std::string accept_encoding;
        for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const std::string name = lower(line.substr(0, line.find(':')));
            if (name == "connection") continue;
            if (name == "accept-encoding") accept_encoding = line.substr(line.find(':') + 2);
            if (name == "range" || name == "if-range") {
                if (ignore_ranges_) continue;
                if (name == "range") range = line.substr(line.find(':') + 2);
            }
            forwarded += line + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n";
        const std::size_t space = request_line.find(' ');
        const std::string target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);

        std::optional<Cut> cut;
        std::function<void()> on_drop;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({target, range, accept_encoding});
            if (busy_target_ == target && busy_times_ > 0) {
                --busy_times_;
                bytes_relayed_ += busy_answer_.size();
                send_all(client, busy_answer_.data(), busy_answer_.size());
                return;
            }
            if (drop_target_ && *drop_target_ == target) {
                cut = cut_;
                on_drop = std::move(on_drop_);
                drop_target_.reset();
            }
        }

        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !send_all(upstream, forwarded.data(), forwarded.size())) {
            ::close(upstream);
            return;
        }
        // Where the answer is cut, counted in bytes of the whole answer (head and body) from its start;
        // a cut in the body is placed once the head's length is known.
        std::optional<std::uint64_t> cut_at = cut && cut->in_head ? std::optional(cut->bytes) : std::nullopt;
        std::string answer_head;
        bool head_complete = false;
        std::uint64_t answer_relayed = 0;
        for (;;) {
            const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            const std::size_t size = static_cast<std::size_t>(n);
            if (!head_complete) {
                answer_head.append(buffer, size);
                if (const std::size_t end = answer_head.find("\r\n\r\n"); end != std::string::npos) {
                    head_complete = true;
                    answer_head.resize(end + 4);
                    const std::size_t length_at = lower(answer_head).find("\r\ncontent-length:");
                    if (cut && !cut->in_head && cut->fraction && length_at != std::string::npos)
                        cut_at = answer_head.size() +
                                 static_cast<std::uint64_t>(
                                     *cut->fraction *
                                     static_cast<double>(std::stoull(answer_head.substr(length_at + 17))));
                    else if (cut && !cut->in_head && !cut->fraction)
                        cut_at = answer_head.size() + cut->bytes;
                }
            }
            std::size_t to_send = size;
            const bool drop = cut_at && answer_relayed + size >= *cut_at;
            if (drop) to_send = static_cast<std::size_t>(*cut_at - answer_relayed);
            // Counted before the client can read them: a test that reads the count once its download is done
            // must find every byte of it there (counted after the send, the last chunk's count could land
            // after the test had read it, or after it had reset the counts for its next download).
            bytes_relayed_ += to_send;
            if (!send_all(client, buffer, to_send)) break;
            answer_relayed += to_send;
            if (drop) {
                if (on_drop) on_drop();
                break;
            }
        }
        ::close(upstream);
    }

    int upstream_port_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::optional<std::string> drop_target_;
    Cut cut_;
    std::function<void()> on_drop_;
    std::optional<std::string> busy_target_;
    int busy_times_ = 0;
    std::string busy_answer_;
    std::atomic<bool> ignore_ranges_{false};
    std::atomic<std::uint64_t> bytes_relayed_{0};
    std::vector<Request> requests_;
};

}  // namespace dunekit::testing
