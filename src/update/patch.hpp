#pragma once
// Delta updates: a zstd frame made with the running executable as its reference ("zstd --patch-from"),
// decoded as its bytes arrive into the new executable. Memory stays at the base plus the frame's window,
// whatever the size of the result.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dunekit::update {

// SHA-256 of the bytes, as 64 lowercase hex digits: how the manifest names a patch's base.
std::string sha256_hex(std::string_view bytes);

class PatchDecoder {
  public:
    using Output = std::function<std::expected<void, std::string>(std::span<const char>)>;

    // A decoder against `base` (kept by the decoder; empty for a frame of its own) that refuses a frame
    // without a content size, a content size above `max_output_bytes`, and a window larger than the base
    // and the content call for.
    static std::expected<PatchDecoder, std::string> create(std::string base, std::uint64_t max_output_bytes);

    PatchDecoder(PatchDecoder&&) noexcept;
    PatchDecoder& operator=(PatchDecoder&&) noexcept;
    ~PatchDecoder();

    // Decodes the next piece of the patch; the decoded bytes go to `output` as they come.
    std::expected<void, std::string> feed(std::span<const char> patch_bytes, const Output& output);

    // After the last piece: the frame must be complete, with nothing behind it.
    std::expected<void, std::string> finish() const;

    // Back to the start of a patch (the patch is being fetched again from its first byte).
    std::expected<void, std::string> restart();

    std::uint64_t output_bytes() const;

  private:
    struct State;
    explicit PatchDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dunekit::update
