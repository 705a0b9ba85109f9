// Preloaded into a program under test (LD_PRELOAD): notes each fsync and rename it makes, in order, one line
// each ("fsync\t<path>", "rename\t<from>\t<to>"), in the file that DUNEKIT_SYSCALL_LOG names. Only the order
// of these calls shows whether a file reached the disk before it took another's place.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* call, const char* first, const char* second) {
    const char* log = std::getenv("DUNEKIT_SYSCALL_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[3 * PATH_MAX];
    const int length = std::snprintf(line, sizeof line, "%s\t%s%s%s\n", call, first, second ? "\t" : "",
                                     second ? second : "");
    if (length > 0) (void)::write(fd, line, static_cast<std::size_t>(length));
    ::close(fd);
}

template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fsync");
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    const int result = real(fd);
    note("fsync", path, nullptr);
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
    note("rename", from, to);
    return real(from, to);
}
