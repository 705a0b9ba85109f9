/*
 * Provides process-level services on Linux: locating the running executable, starting detached
 * threads, filling missing standard streams and ending the process with a message.
 */
#include "os/os.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dunekit::os {

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return path;
}

std::expected<void, std::string> spawn_detached_thread(const std::string& name, std::function<void()> body) {
    struct Start {
        std::string name;
        std::function<void()> body;
    };
    // On the heap because the thread may outlive this call. The unique_ptr here frees it if no
    // thread starts; otherwise the thread's own unique_ptr does.
    auto start = std::make_unique<Start>(Start{name, std::move(body)});

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int rc = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            std::unique_ptr<Start> owned(static_cast<Start*>(raw));
            // Linux limits thread names to 15 bytes.
            pthread_setname_np(pthread_self(), owned->name.substr(0, 15).c_str());
            owned->body();
            return nullptr;
        },
        start.get());
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number instead of setting errno.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    // The thread may already have freed the object, so it must not be touched here; release only
    // forgets the pointer.
    start.release();  // the thread owns it now
    return {};
}

void open_standard_streams() {
    // Counting upwards matters, since open returns the lowest free number. Filling 0 to 2 keeps
    // files opened later from being taken for standard streams.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: every lower one is open by now.
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device >= 0 && null_device != fd) ::close(null_device);
    }
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Skips destructors and exit handlers, so stderr is flushed explicitly first.
    std::_Exit(1);
}

}  // namespace dunekit::os
