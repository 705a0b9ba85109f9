// The cost of masking passwords in a log line against copying the line and searching it once, on the
// same text in the same run: `dunekit_log_masking_bench [MiB]` (default 10, the largest server answer
// or local file an address can come from). Every shape should stay within a small factor of the copy.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 10;
    const std::size_t bytes = mib << 20;
    struct Shape {
        const char* name;
        std::string text;
    };
    const Shape shapes[] = {
        {"scheme separators only", repeated("x://", bytes)},
        {"addresses with passwords", repeated("https://user:secret@host/x ", bytes)},
        {"one long authority", "https://" + repeated("u:p@", bytes) + "/"},
        {"no address", repeated("body_len=80 head=\"...\" ", bytes)},
    };
    for (const auto& shape : shapes) {
        auto start = Clock::now();
        const std::string copy = shape.text;
        const auto found = copy.find("://host");
        const double baseline = milliseconds_since(start);

        start = Clock::now();
        const std::string masked = dunekit::text::mask_passwords(shape.text);
        const double masking = milliseconds_since(start);
        std::printf("%-26s %zu MiB: mask %.1f ms, copy and search %.1f ms, ratio %.1f (%zu, %zu)\n",
                    shape.name, mib, masking, baseline, masking / baseline, masked.size(), found);
    }
    return 0;
}
