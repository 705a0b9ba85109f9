// A stand-in for the "timeout" command, which Wine lacks: "timeout /t N [/nobreak]" waits N seconds.
// Installed into the test Wine prefix only; on Windows the system's own command runs.

#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    long seconds = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "/t") == 0 || std::strcmp(argv[i], "/T") == 0)
            seconds = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (seconds < 0) return 1;
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
