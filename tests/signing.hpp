#pragma once
// Signs test files with Debian's minisign tool and the throwaway keys under tests/keys, as a publisher
// signs a release.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "spawn_silent.hpp"
#include "temp_dir.hpp"

namespace dunekit::testing {

enum class SigningKey { Test, Other, Backup };
// Prehashed passes no extra flag to minisign; Legacy adds "-l".
enum class SignatureForm { Prehashed, Legacy };

inline std::filesystem::path test_key_file(SigningKey key, const char* extension) {
    return std::filesystem::path(DUNEKIT_TEST_KEYS_DIR) /
           (std::string(key == SigningKey::Test    ? "test"
                        : key == SigningKey::Other ? "other"
                                                   : "backup") +
            extension);
}

// The base64 line of a test public key.
inline std::string public_key_line(SigningKey key = SigningKey::Test) {
    std::ifstream in(test_key_file(key, ".pub"));
    std::string line;
    while (std::getline(in, line)) {
        // Skips the comment line of the key file. A missing file yields no lines and so ends in
        // the same exception.
        if (line.starts_with("RW")) return line;
    }
    throw std::runtime_error("no key line in the test public key");
}

// A file that cannot be opened gives an empty string, not an exception.
inline std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The ".minisig" text of `file`, with `trusted_comment` signed along.
inline std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                             SigningKey key = SigningKey::Test,
                             SignatureForm form = SignatureForm::Prehashed) {
    const auto signature = std::filesystem::path(file.string() + ".minisig");
    std::vector<std::string> arguments{"minisign", "-S",           "-s", test_key_file(key, ".key").string(),
                                       "-m",       file.string(),  "-x", signature.string(),
                                       "-t",       trusted_comment};
    if (form == SignatureForm::Legacy) arguments.emplace_back("-l");
    const auto spawned = spawn_silent("minisign", std::move(arguments));
    int status = 0;
    if (!spawned || waitpid(*spawned, &status, 0) != *spawned || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("minisign could not sign " + file.string());
    std::string text = read_whole(signature);
    std::filesystem::remove(signature);
    return text;
}

// The ".minisig" text of `bytes`, signed as `sign_file` signs a file.
inline std::string sign_bytes(std::string_view bytes, const std::string& trusted_comment,
                              SigningKey key = SigningKey::Test,
                              SignatureForm form = SignatureForm::Prehashed) {
    // Lives until the signature text has been read, then removes the folder, also when signing
    // throws.
    const TempDir scratch;
    return sign_file(scratch.write("signed", bytes), trusted_comment, key, form);
}

// The trusted comment a publisher signs a manifest with.
inline std::string manifest_comment(long long published, const std::string& channel,
                                    const std::string& product = "dunekit") {
    // The fields are separated by single spaces: 42 and "stable" give "manifest dunekit stable
    // 42".
    return "manifest " + product + " " + channel + " " + std::to_string(published);
}

}  // namespace dunekit::testing
