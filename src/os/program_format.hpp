#pragma once
// Whether a file is a program this system can start, from its first bytes: an ELF x86-64 executable on
// Linux, a PE32+ x86-64 image on Windows. Checked before a swap, so that a signed file of another kind
// (a build for the other system, a truncated download) never takes the executable's place.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunekit::os {

// How much of a file the checks read. A PE file's own header must start within it (linkers put it at a
// few hundred bytes).
inline constexpr std::size_t kProgramHeaderBytes = 4096;

// An ELF file for x86-64, 64-bit little-endian, that can be started: an executable or a position-
// independent one.
bool is_elf_x86_64_program(std::string_view start);

// A PE32+ image for x86-64 that is an executable, not a library.
bool is_pe_x86_64_program(std::string_view start);

// Reads the file's first bytes and applies the check of this system. Fails with the system's error text
// when the file cannot be read.
std::expected<bool, std::string> is_program_for_this_system(const std::filesystem::path& file);

}  // namespace dunekit::os
