#pragma once
// The BLAKE2b-512 hash of a byte stream, computed on a thread of its own: the download reads and writes
// the next piece while the last one is hashed, so a large file costs the longer of the two and not their
// sum. Bytes are copied into a few fixed buffers; while all of them wait to be hashed, `update` waits.
// When the thread cannot be started, the bytes are hashed where they are given.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "update/signature/minisign.hpp"

namespace dunekit::update::minisign {

class BackgroundHash {
  public:
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    BackgroundHash();
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    void update(std::span<const char> bytes);

    // The hash of every byte given since the start or the last `finish` or `restart`; the next byte
    // begins a new stream.
    std::array<std::uint8_t, 64> finish();

    // Drops the bytes given so far: the stream starts anew.
    void restart();

  private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    void hash_queued();
    void queue_current();
    // Waits until the thread has hashed every queued buffer (and so no longer touches `hash_`).
    void wait_until_idle(std::unique_lock<std::mutex>& lock);

    std::array<Buffer, kBuffers> buffers_;
    std::optional<std::size_t> current_;  // the buffer being filled; only `update` and `finish` touch it
    StreamHash hash_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> free_;  // guarded by mutex_, as are the two below
    std::deque<std::size_t> queued_;
    bool stopping_ = false;

    std::optional<std::jthread> thread_;  // last: it starts once everything above is in place
};

}  // namespace dunekit::update::minisign
