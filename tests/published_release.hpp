#pragma once
// What the publishing tests and benchmarks make a site from: a stand-in release executable of 3 MiB (the
// same bytes in every version but for a few places a new build changes, and the release line that
// publishing reads; bytes that do not compress, so that only the changes make a patch small), and a runner
// for scripts/publish and the other tools of the set-up.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "signing.hpp"

namespace dunekit::testing {

inline constexpr std::size_t kStandInReleaseBytes = 3 << 20;

inline std::string stand_in_release(const std::string& version) {
    std::string body(kStandInReleaseBytes, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : body) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<char>(state >> 56);
    }
    std::uint64_t seed = std::hash<std::string>{}(version);
    for (const std::size_t at :
         {kStandInReleaseBytes / 7, kStandInReleaseBytes / 2, kStandInReleaseBytes - 70'000}) {
        for (std::size_t i = 0; i < 3000; ++i) {
            seed = seed * 6364136223846793005ull + 1;
            body[at + i] = static_cast<char>(seed >> 56);
        }
    }
    return body + "\ndunekit-release version=" + version + " key=" + public_key_line() +
           " channel=" + dunekit::UPDATE_CHANNEL + "\n";
}

// Runs a program to its end with no standard input and its output discarded (its errors stay on standard
// error); its exit code, or -1 when it could not be started or did not exit.
inline int run_program(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace dunekit::testing
