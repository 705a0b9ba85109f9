#pragma once
// What the swap and rollback tests share: running the stand-in program, waiting for files, an install
// folder with an awkward name.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "signing.hpp"
#include "temp_dir.hpp"

namespace dunekit::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProbeRun {
    int exit_code = -1;
    std::string output;
};

// Runs the probe from `working_folder` with its arguments and waits for it; `closed`: standard streams it
// is started without, as desktops and service managers may start a program; its standard output goes to
// `output_file` (by default a file of its own, gone once the run is read).
inline ProbeRun run_probe(const fs::path& probe, const fs::path& working_folder,
                          std::vector<std::string> arguments, const std::vector<int>& closed = {},
                          const fs::path& output_file = {}) {
    TempDir scratch;
    const auto output = output_file.empty() ? scratch.path() / "output" : output_file;
    arguments.insert(arguments.begin(), probe.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    ProbeRun run;
    if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = read_whole(output);
    return run;
}

inline bool wait_for(const fs::path& file, std::chrono::milliseconds at_most, bool present = true) {
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (fs::exists(file) != present) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline bool wait_until_gone(const fs::path& file, std::chrono::milliseconds at_most) {
    return wait_for(file, at_most, false);
}

inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// An install folder whose name holds what a shell would expand or split.
inline fs::path install_folder(const TempDir& base) {
    const auto folder = base.path() / "Spiele von J\xc3\xbcrgen 'O\"Neil' $HOME %PATH% `id`";
    fs::create_directories(folder);
    fs::copy_file(DUNEKIT_SWAP_PROBE, folder / "dunekit");
    return folder;
}

}  // namespace dunekit::testing
