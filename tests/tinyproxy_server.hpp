#pragma once
// Debian's tinyproxy on 127.0.0.1 at a free port, with a configuration and a log of its own in a scratch
// folder, in the foreground of a child process; stopped when the object goes. It forwards plain requests
// (adding its "Via" header) and tunnels https with CONNECT, to any port.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nginx_server.hpp"
#include "spawn_silent.hpp"
#include "temp_dir.hpp"

namespace dunekit::testing {

class TinyproxyServer {
  public:
    TinyproxyServer() {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) try_start();
        if (pid_ <= 0)
            throw std::runtime_error("tinyproxy did not start: is it installed (scripts/bootstrap)?");
    }
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;
    ~TinyproxyServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    int port() const { return port_; }

    // What it logged: one line per connection it made for a client, among others.
    std::string log() const {
        std::ifstream in(scratch_.path() / "tinyproxy.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    void try_start() {
        port_ = free_port();
        const auto dir = scratch_.path();
        std::ofstream(dir / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                              << "LogFile \"" << (dir / "tinyproxy.log").string() << "\"\n"
                                              << "LogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
        // Debian installs tinyproxy under /usr/bin.
        const auto spawned =
            spawn_silent("/usr/bin/tinyproxy", {"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()});
        if (!spawned) return;
        const pid_t pid = *spawned;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // ended: the port was taken, try another
            if (accepts_connections(port_)) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    TempDir scratch_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace dunekit::testing
