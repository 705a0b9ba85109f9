// The cost of checking a release's signature against the cost of reading the file once, on the same
// file in the same run: `dunekit_verify_bench FILE FILE.minisig PUBLIC_KEY_LINE VERSION [rounds]`.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "update/signature/minisign.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads the file in the same pieces the check reads it in, touching every byte.
std::size_t read_through(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    std::size_t sum = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        for (std::streamsize i = 0; i < in.gcount(); i += 4096) sum += static_cast<unsigned char>(buffer[i]);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FILE FILE.minisig PUBLIC_KEY_LINE VERSION [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 3;
    std::ifstream signature_file(argv[2], std::ios::binary);
    std::stringstream signature_text;
    signature_text << signature_file.rdbuf();
    const auto key = dunekit::update::minisign::parse_public_key(argv[3]);
    const auto signature = dunekit::update::minisign::parse_signature(signature_text.str());
    if (!key || !signature) {
        std::fprintf(stderr, "bad key or signature\n");
        return 2;
    }
    double best_read = 1e300, best_verify = 1e300;
    std::size_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        checksum += read_through(argv[1]);
        best_read = std::min(best_read, milliseconds_since(start));
        start = Clock::now();
        const auto verified = dunekit::update::minisign::verify_file(*key, *signature, argv[1], argv[4]);
        best_verify = std::min(best_verify, milliseconds_since(start));
        if (!verified) {
            std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
            return 1;
        }
    }
    std::printf("read %.0f ms, read+verify %.0f ms (best of %d; checksum %zu)\n", best_read, best_verify,
                rounds, checksum % 10);
    return 0;
}
