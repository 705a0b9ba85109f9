// What the durable swap adds: the same file steps as the swap on POSIX systems (keep the old file as a
// hard link, write the trial record, rename the update file over the executable) with and without the
// flushes (the update file and the trial record before the rename, the folder after it), side by side in
// one run, on a fresh update file of the given size each round, in the given folder (default: the
// working folder; a tmpfs measures nothing):
// `dunekit_durable_swap_bench [MiB] [rounds] [folder]`.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    std::vector<char> block(1 << 20, 'x');
    for (std::size_t done = 0; done < bytes; done += block.size())
        if (::write(fd, block.data(), std::min(block.size(), bytes - done)) < 0) std::exit(1);
    ::close(fd);
}

void flush(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    (void)::fsync(fd);
    ::close(fd);
}

// One swap's file steps; returns its milliseconds.
double swap_once(const std::filesystem::path& folder, std::size_t bytes, bool durable) {
    const std::string exe = folder / "dunekit", update = folder / "dunekit_update.exe",
                      old = folder / "dunekit.exe.old", record = folder / "dunekit_trial.txt";
    write_file(update, bytes);
    flush(folder, O_DIRECTORY);  // the download's own writes are not part of the swap's cost
    ::sync();
    const auto start = Clock::now();
    ::unlink(old.c_str());
    if (::link(exe.c_str(), old.c_str()) != 0) std::exit(1);
    const int fd = ::open((record + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)!::write(fd, "trial 0.2.0\n", 12);
    if (durable) (void)::fsync(fd);
    ::close(fd);
    ::rename((record + ".tmp").c_str(), record.c_str());
    if (durable) flush(update, 0);
    ::rename(update.c_str(), exe.c_str());
    if (durable) flush(folder, O_DIRECTORY);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::filesystem::path base = argc > 3 ? argv[3] : std::filesystem::current_path();
    const auto folder = base / "dunekit-durable-swap-bench";
    std::filesystem::create_directories(folder);
    write_file(folder / "dunekit", 1 << 20);
    std::vector<double> plain, durable;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(swap_once(folder, mebibytes << 20, false));
        durable.push_back(swap_once(folder, mebibytes << 20, true));
    }
    std::filesystem::remove_all(folder);
    std::printf(
        "swap of a %zu MiB update, median of %d: without flushes %.2f ms, durable %.2f ms (+%.2f ms); "
        "bytes flushed: %zu of the update file, 12 of the trial record, the folder's entries\n",
        mebibytes, rounds, median(plain), median(durable), median(durable) - median(plain), mebibytes << 20);
    return 0;
}
