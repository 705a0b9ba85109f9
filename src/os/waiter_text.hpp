#pragma once
// Text for the waiter (POSIX: the forked child of a threaded process, so no allocation, no locale,
// only fixed buffers) and the trial watch (Windows). Also read by the tests of the trial record's reading.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace dunekit::os {

// One line of at most kCapacity bytes; what does not fit is cut off.
struct LineBuffer {
    static constexpr std::size_t kCapacity = 1024;
    char text[kCapacity] = {};
    std::size_t length = 0;

    void add(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && length < kCapacity; ++i) text[length++] = bytes[i];
    }
    void add(const char* zero_ended) { add(zero_ended, std::strlen(zero_ended)); }
    void add_number(long long number) {
        char digits[24];
        std::size_t count = 0;
        const bool negative = number < 0;
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(number)
                                           : static_cast<unsigned long long>(number);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        if (negative) add("-", 1);
        while (count > 0) add(&digits[--count], 1);
    }
    bool equals(const char* zero_ended) const {
        return std::strlen(zero_ended) == length && std::memcmp(zero_ended, text, length) == 0;
    }
};

// Finds the new process's report in the trial record's bytes: the text of the first line that starts
// with "proven ", up to its line feed. A line still being written (no line feed yet) is no report.
inline bool find_report(const char* record, std::size_t size, LineBuffer& reported) {
    constexpr std::string_view kMark = "\nproven ";
    const std::string_view bytes(record, size);
    const auto at = bytes.find(kMark);
    if (at == std::string_view::npos) return false;
    const auto start = at + kMark.size();
    const auto end = bytes.find('\n', start);
    if (end == std::string_view::npos) return false;
    reported.add(record + start, end - start);
    return true;
}

}  // namespace dunekit::os
