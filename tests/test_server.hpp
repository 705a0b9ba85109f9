#pragma once
// A real HTTP(S) server on 127.0.0.1 for the tests, and a port where connections are refused.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace dunekit::testing {

// The certificates made by the build for the HTTPS tests (see test_pki.cmake).
inline std::string test_pki(const std::string& name) {
    return std::string(DUNEKIT_TEST_PKI_DIR) + "/" + name;
}

class TestServer {
  public:
    enum class Tls { Off, TrustedCertificate, UntrustedCertificate };

    // Binds to a free port (or the given one) at once; register routes with `routes()`, then `start()`.
    explicit TestServer(Tls tls = Tls::Off, int port = 0) {
        if (tls == Tls::Off)
            server_ = std::make_unique<httplib::Server>();
        else if (tls == Tls::TrustedCertificate)
            server_ = std::make_unique<httplib::SSLServer>(test_pki("server.pem").c_str(),
                                                           test_pki("server.key").c_str());
        else
            server_ = std::make_unique<httplib::SSLServer>(test_pki("untrusted.pem").c_str(),
                                                           test_pki("untrusted.key").c_str());
        scheme_ = tls == Tls::Off ? "http" : "https";
        if (port == 0) {
            port_ = server_->bind_to_any_port("127.0.0.1");
        } else if (server_->bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    bool bound() const { return port_ > 0; }
    int port() const { return port_; }
    httplib::Server& routes() { return *server_; }

    void start() {
        if (!bound()) throw std::runtime_error("test server could not bind");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // The socket already accepts connections; wait for the loop so that stop() cannot miss it.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The address of `path` on this server, with its own scheme unless another is given.
    std::string url(const std::string& path, const std::string& scheme = "") const {
        return (scheme.empty() ? scheme_ : scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = -1;
    std::thread thread_;
};

// A port on 127.0.0.1 that is bound but never listens, so every connection is refused at once (nobody
// else can take the port while this object lives).
class RefusedPort {
  public:
    explicit RefusedPort(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int reuse = 1;  // connections of an earlier test may still linger in TIME_WAIT
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot reserve port " + std::to_string(port));
        port_ = ntohs(address.sin_port);
    }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    ~RefusedPort() { ::close(fd_); }

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Sleeps in small steps until released, so that a stalling handler never holds up the server's shutdown.
class Gate {
  public:
    ~Gate() { open(); }
    void open() { open_ = true; }
    void wait(std::chrono::milliseconds at_most) {
        const auto until = std::chrono::steady_clock::now() + at_most;
        while (!open_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

  private:
    std::atomic<bool> open_ = false;
};

// True when a connection to the port on 127.0.0.1 is refused.
inline bool nothing_listens_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

}  // namespace dunekit::testing
