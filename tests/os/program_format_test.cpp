/*
 * Checks how the start of a file is judged to be a startable x86-64 program, for ELF and for PE.
 * The ELF samples derive from the running test binary, the PE samples are built byte by byte, and
 * most rejected ones differ from a valid sample in a single property. Both checks run on every
 * sample of the table, so a program of one format must also fail the other's check. Further tests
 * cover reading from a path and input that ends inside the PE header.
 */
#include "os/program_format.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "temp_dir.hpp"

namespace {

// The running test is itself a valid ELF program, so no sample file is needed. Were the file
// shorter than the header size, the rest would stay zero.
std::string this_program_start() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::string start(dunekit::os::kProgramHeaderBytes, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return start;
}

// Low byte first, as both formats store numbers on x86-64: 0x8664 becomes 64 86. The caller sees
// to it that at + 1 lies within the string.
void put16(std::string& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// A PE image's first bytes as a linker writes them: the DOS header pointing at the PE header at 0x80.
std::string pe_start(unsigned machine, unsigned characteristics, unsigned magic, unsigned pe_at = 0x80) {
    std::string bytes(1024, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The PE header's offset is a 32-bit field, written as two halves: 0x10000 gives 0 at 0x3c and
    // 1 at 0x3e.
    put16(bytes, 0x3c, pe_at & 0xffff);
    put16(bytes, 0x3e, pe_at >> 16);
    // 26 bytes are the signature (4), the file header (20) and the magic (2). An offset of 0x10000
    // does not fit in 1024 bytes, so only the pointer to the header is written.
    if (pe_at + 26 <= bytes.size()) {
        bytes.replace(pe_at, 4, std::string("PE\0\0", 4));
        put16(bytes, pe_at + 4, machine);
        put16(bytes, pe_at + 4 + 18, characteristics);
        put16(bytes, pe_at + 4 + 20, magic);
    }
    return bytes;
}

std::string with(std::string bytes, std::size_t at, unsigned value16) {
    put16(bytes, at, value16);
    return bytes;
}

}  // namespace

TEST(ProgramFormat, OnlyAStartableProgramForTheSystemPasses) {
    const std::string elf = this_program_start();
    std::string elf32 = elf;
    // Byte 4 of an ELF file is its class: 1 stands for 32-bit, 2 for 64-bit.
    elf32[4] = 1;
    struct Case {
        const char* name;
        std::string start;
        bool elf_x86_64;
        bool pe_x86_64;
    };
    const Case cases[] = {
        {"this test program", elf, true, false},
        {"the same, cut after 40 bytes", elf.substr(0, 40), false, false},
        {"a 32-bit ELF file", elf32, false, false},
        {"an ELF program for ARM64", with(elf, 18, 183), false, false},
        {"an ELF object file, not a program", with(elf, 16, 1), false, false},
        {"a shell script", "#!/bin/sh\necho hello\n" + std::string(100, '#'), false, false},
        {"nothing", "", false, false},
        {"a Windows x86-64 program", pe_start(0x8664, 0x0022, 0x20b), false, true},
        {"a Windows 32-bit program", pe_start(0x14c, 0x0102, 0x10b), false, false},
        {"a Windows x86-64 library", pe_start(0x8664, 0x2022, 0x20b), false, false},
        {"a Windows object that is no image", pe_start(0x8664, 0x0020, 0x20b), false, false},
        {"a PE header beyond what is read", pe_start(0x8664, 0x0022, 0x20b, 0x10000), false, false},
        {"a PE header pointing into the DOS header", pe_start(0x8664, 0x0022, 0x20b, 0x10), false, false},
        {"only the DOS signature", "MZ" + std::string(62, '\0'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dunekit::os::is_elf_x86_64_program(c.start), c.elf_x86_64);
        EXPECT_EQ(dunekit::os::is_pe_x86_64_program(c.start), c.pe_x86_64);
    }
}

TEST(ProgramFormat, TheFileCheckReadsTheFileStart) {
    dunekit::testing::TempDir folder;
    EXPECT_EQ(dunekit::os::is_program_for_this_system("/proc/self/exe"), true);
    EXPECT_EQ(dunekit::os::is_program_for_this_system(folder.write("script", "#!/bin/sh\n")), false);
    // A file that cannot be read gives no value at all, which is distinct from false for a
    // readable file that is no program.
    EXPECT_FALSE(dunekit::os::is_program_for_this_system(folder.path() / "missing").has_value());
}

// What was read may end inside the PE header while the bytes behind it in memory are a valid header: only
// what was read counts.
TEST(ProgramFormat, APeHeaderCutShortByTheReadIsNoProgram) {
    // The cut views point into this full image, so a check that reads past the view's end finds a
    // valid header there and wrongly passes. The magic starts at 0x80 + 24 = 152, so 154 bytes are
    // enough and 153 are not.
    const std::string image = pe_start(0x8664, 0x0022, 0x20b);
    const std::string_view whole(image);
    constexpr std::size_t kPeAt = 0x80, kUpToMagic = kPeAt + 4 + 20, kMagicSize = 2;
    struct Case {
        const char* name;
        std::size_t read;
        bool pe_x86_64;
    };
    const Case cases[] = {
        {"read up to the optional header's magic", kUpToMagic + kMagicSize, true},
        {"read up to one byte of the magic", kUpToMagic + 1, false},
        {"read up to the magic, the magic just past it", kUpToMagic, false},
        {"read up to the characteristics", kPeAt + 4 + 18, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dunekit::os::is_pe_x86_64_program(whole.substr(0, c.read)), c.pe_x86_64);
    }
}
