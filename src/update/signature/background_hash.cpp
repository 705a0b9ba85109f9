/*
 * Hashes a stream on a worker thread by passing buffer indices around: update takes one from
 * free_, fills it and queues it, and hash_queued hashes the buffers in queue order and gives the
 * indices back. hash_ is used without the mutex, so finish and restart first wait until every
 * index is free. current_ is not guarded, so update, finish and restart must not run at the same
 * time.
 */
#include "update/signature/background_hash.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace dunekit::update::minisign {

BackgroundHash::BackgroundHash() {
    for (std::size_t i = 0; i < kBuffers; ++i) {
        buffers_[i].bytes = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        free_.push_back(i);
    }
    try {
        thread_.emplace([this] { hash_queued(); });
    } catch (const std::system_error&) {
        thread_.reset();  // no thread: `update` hashes inline
    }
}

BackgroundHash::~BackgroundHash() {
    if (!thread_) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.reset();  // joins
}

void BackgroundHash::hash_queued() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) return;  // stopping, and nothing left
        const std::size_t index = queued_.front();
        queued_.pop_front();
        // Hashing runs unlocked so that update can fill and queue other buffers meanwhile. The
        // index is in neither list during that time, so nothing else touches its buffer.
        lock.unlock();
        const Buffer& buffer = buffers_[index];
        hash_.update({buffer.bytes.get(), buffer.size});
        lock.lock();
        free_.push_back(index);
        // The worker and a waiting caller share one condition variable with different predicates,
        // so all waiters are woken.
        changed_.notify_all();
    }
}

void BackgroundHash::update(std::span<const char> bytes) {
    if (!thread_) return hash_.update(bytes);
    while (!bytes.empty()) {
        if (!current_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !free_.empty(); });
            current_ = free_.back();
            free_.pop_back();
            buffers_[*current_].size = 0;
        }
        Buffer& buffer = buffers_[*current_];
        const std::size_t taken = std::min(bytes.size(), kBufferBytes - buffer.size);
        std::memcpy(buffer.bytes.get() + buffer.size, bytes.data(), taken);
        buffer.size += taken;
        bytes = bytes.subspan(taken);
        // A partly filled buffer stays current for the next call: 100000 bytes queue one buffer of
        // 65536 and leave 34464 waiting for more data or for finish.
        if (buffer.size == kBufferBytes) queue_current();
    }
}

void BackgroundHash::queue_current() {
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(*current_);
    }
    current_.reset();
    changed_.notify_all();
}

void BackgroundHash::wait_until_idle(std::unique_lock<std::mutex>& lock) {
    // A current buffer is not in free_ either, so callers must queue or release it first, or this
    // wait would never end.
    changed_.wait(lock, [this] { return free_.size() == kBuffers; });
}

std::array<std::uint8_t, 64> BackgroundHash::finish() {
    if (thread_) {
        if (current_) queue_current();
        std::unique_lock lock(mutex_);
        wait_until_idle(lock);
    }
    const auto digest = hash_.finish();
    // A finalised libsodium state cannot take more bytes, so the next stream needs a new one.
    hash_ = StreamHash{};
    return digest;
}

void BackgroundHash::restart() {
    if (thread_) {
        std::unique_lock lock(mutex_);
        if (current_) free_.push_back(*current_);
        current_.reset();
        free_.insert(free_.end(), queued_.begin(), queued_.end());  // not hashed: dropped
        queued_.clear();
        wait_until_idle(lock);  // for the buffer being hashed
    }
    hash_ = StreamHash{};
}

}  // namespace dunekit::update::minisign
