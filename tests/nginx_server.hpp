#pragma once
// Debian's nginx serving a folder as it is, on 127.0.0.1 at a free port: a configuration, a pid file and
// temporary folders of its own in a scratch folder, no root needed. Stopped when the object goes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "spawn_silent.hpp"
#include "temp_dir.hpp"

namespace dunekit::testing {

// A port that nothing listened on a moment ago.
inline int free_port() {
    // Port 0, left by the zeroed address, makes bind pick an unused port; getsockname then reads
    // back which one. The socket is closed before nginx binds, so another process can take the
    // port in between, which is why the constructor tries again.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class NginxServer {
  public:
    // `gzip`: every file compressed on the fly for a client that asks for gzip (nginx then announces
    // no length and, as it cannot promise the same bytes, only a weak validator).
    explicit NginxServer(const std::filesystem::path& root, bool gzip = false) : gzip_(gzip) {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) try_start(root);
        if (pid_ <= 0) throw std::runtime_error("nginx did not start: " + error_log());
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    ~NginxServer() { stop(); }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::string error_log() const {
        std::ifstream in(scratch_.path() / "error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    void try_start(const std::filesystem::path& root) {
        port_ = free_port();
        const auto dir = scratch_.path();
        for (const char* folder : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
            std::filesystem::create_directories(dir / folder);
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << (dir / "nginx.pid").string() << ";\n"
            << "error_log " << (dir / "error.log").string() << " warn;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << (dir / "body").string() << ";\n"
            << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
            << "  types { application/json json; }\n  default_type application/octet-stream;\n"
            << (gzip_ ? "  gzip on;\n  gzip_min_length 0;\n  gzip_types *;\n" : "")
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string()
            << ";\n  }\n}\n";

        // Debian installs nginx under /usr/sbin, which a plain user's PATH may lack.
        const auto spawned =
            spawn_silent("/usr/sbin/nginx", {"nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(),
                                             "-e", (dir / "error.log").string()});
        if (!spawned)
            throw std::runtime_error("nginx cannot be started: is it installed (scripts/bootstrap)?");
        const pid_t pid = *spawned;
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;  // ended: the port was taken, try another
            if (accepts_connections(port_)) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    void stop() {
        // Also guards the kill below: a pid of -1 would address every process this user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGQUIT);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool gzip_ = false;
    TempDir scratch_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace dunekit::testing
