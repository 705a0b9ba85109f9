/*
 * Recognises a startable program by decoding a few header fields. The file check reads the start
 * of the file into a string and passes it to the one format check compiled for this system. Both
 * format checks look only at the bytes they get and decode numbers with little_endian, which tests
 * no bounds, so each checks the length first.
 */
#include "os/program_format.hpp"

#include <cstdint>
#include <fstream>

namespace dunekit::os {

namespace {

// Goes from the last byte down: 64 86 (hex) gives 0x8664. The caller ensures that at + width stays
// within bytes.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

}  // namespace

bool is_elf_x86_64_program(std::string_view start) {
    constexpr std::size_t kHeaderSize = 64;
    constexpr unsigned kClass64 = 2, kLittleEndian = 1, kExecutable = 2, kPositionIndependent = 3,
                       kX86_64 = 62;
    if (start.size() < kHeaderSize || !start.starts_with("\x7f"
                                                         "ELF"))
        return false;
    if (static_cast<unsigned char>(start[4]) != kClass64 ||
        static_cast<unsigned char>(start[5]) != kLittleEndian)
        return false;
    const auto type = little_endian(start, 16, 2);
    return (type == kExecutable || type == kPositionIndependent) && little_endian(start, 18, 2) == kX86_64;
}

bool is_pe_x86_64_program(std::string_view start) {
    constexpr std::size_t kDosHeaderSize = 64, kFileHeaderSize = 20;
    constexpr std::uint32_t kAmd64 = 0x8664, kExecutableImage = 0x0002, kLibrary = 0x2000, kPe32Plus = 0x20b;
    if (start.size() < kDosHeaderSize || !start.starts_with("MZ")) return false;
    // This offset comes from the file and can be any 32-bit value. With 4096 bytes read, the
    // largest accepted is 4070, as 26 bytes must follow.
    const std::size_t pe = little_endian(start, 0x3c, 4);
    // The signature, the file header and the optional header's magic must all lie in what was read.
    if (pe < kDosHeaderSize || pe > start.size() || start.size() - pe < 4 + kFileHeaderSize + 2) return false;
    if (start.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
    const std::size_t header = pe + 4;
    // Libraries normally carry the executable flag too, so both bits count: 0x0022 passes, 0x2022
    // does not.
    const auto characteristics = little_endian(start, header + 18, 2);
    return little_endian(start, header, 2) == kAmd64 && (characteristics & kExecutableImage) != 0 &&
           (characteristics & kLibrary) == 0 &&
           little_endian(start, header + kFileHeaderSize, 2) == kPe32Plus;
}

std::expected<bool, std::string> is_program_for_this_system(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot open ") + file.filename().string());
    std::string start(kProgramHeaderBytes, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A shorter file leaves fewer bytes; cutting the padding keeps the length checks honest, and
    // an empty file gives false.
    start.resize(static_cast<std::size_t>(in.gcount()));
#ifdef _WIN32
    return is_pe_x86_64_program(start);
#else
    return is_elf_x86_64_program(start);
#endif
}

}  // namespace dunekit::os
