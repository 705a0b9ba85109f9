#pragma once
// A server on 127.0.0.1 that answers each connection with the bytes its function gives for the request,
// then closes. Also a port that takes connections and never answers a TLS handshake: the function sees no
// request line there and answers nothing.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "loopback_listener.hpp"

namespace dunekit::testing {

// A server that answers every request with the same raw bytes, then closes: for answers that an HTTP
// library would refuse to send.
class RawServer {
  public:
    // `reset`: end each connection with a reset instead of an orderly close.
    // `answer` receives the request's head, from its request line to its blank line.
    explicit RawServer(std::function<std::string(const std::string& request_head)> answer, bool reset = false)
        : answer_(std::move(answer)), reset_(reset) {
        const auto listener = dunekit::testing::listen_on_loopback(8, "raw server");
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string reply = answer_(request.substr(0, request.find("\r\n\r\n") + 4));
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (reset_) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(50));  // the bytes are on their way first
                const linger abort{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(client);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    bool reset_ = false;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace dunekit::testing
