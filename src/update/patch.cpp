#include "update/patch.hpp"

#include <fmt/format.h>
#include <sodium.h>
// The frame header reader is of zstd's advanced API (exported by the shared library too).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <array>
#include <bit>
#include <vector>

namespace dunekit::update {

namespace {

struct ContextDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using DecoderContext = std::unique_ptr<ZSTD_DCtx, ContextDeleter>;

constexpr std::size_t kMaxHeaderBytes = ZSTD_FRAMEHEADERSIZE_MAX;

std::string zstd_error(std::size_t code) {
    return fmt::format("Patch: {}", ZSTD_getErrorName(code));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

struct PatchDecoder::State {
    std::string base;
    std::uint64_t max_output_bytes = 0;
    DecoderContext context;
    std::string header;  // the frame's first bytes, held until its header can be read
    bool header_read = false;
    std::size_t last_result = 1;  // ZSTD_decompressStream's last answer: 0 when a frame is complete
    bool trailing = false;        // bytes stood behind the complete frame
    std::uint64_t output_bytes = 0;
    std::vector<char> buffer = std::vector<char>(ZSTD_DStreamOutSize());

    std::expected<void, std::string> begin() {
        header.clear();
        header_read = false;
        last_result = 1;
        trailing = false;
        output_bytes = 0;
        if (const auto rc = ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
            ZSTD_isError(rc))
            return std::unexpected(zstd_error(rc));
        // The reference lasts for one frame: it is given again at every start.
        if (const auto rc = ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()); ZSTD_isError(rc))
            return std::unexpected(zstd_error(rc));
        return {};
    }

    // The window the frame asks for must fit what a patch of this base can need. Anything larger is
    // refused before memory is taken for it.
    std::expected<void, std::string> read_header() {
        ZSTD_frameHeader frame{};
        const std::size_t rc = ZSTD_getFrameHeader(&frame, header.data(), header.size());
        if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
        if (rc > 0) return {};  // more bytes needed
        if (frame.frameType != ZSTD_frame) return std::unexpected(std::string("Patch: kein zstd-Frame"));
        // Without a content size the window could only be bounded by the limit itself: a few bytes of
        // frame could ask for the largest window and fill the disk up to the limit.
        if (frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
            return std::unexpected(std::string("Patch: Frame ohne Inhaltsgröße"));
        if (frame.frameContentSize > max_output_bytes)
            return std::unexpected(fmt::format("Patch: Ergebnis von {} Bytes, höchstens {} erlaubt",
                                               frame.frameContentSize, max_output_bytes));
        const std::uint64_t result_bytes = frame.frameContentSize;
        // zstd's patch mode sizes the window to the larger of base and result, rounded up, and doubled.
        const std::uint64_t bound = 2 * std::bit_ceil(std::max<std::uint64_t>(base.size(), result_bytes));
        if (frame.windowSize > bound)
            return std::unexpected(fmt::format("Patch: Fenster {} größer als {}", frame.windowSize, bound));
        const int window_log =
            std::max(ZSTD_WINDOWLOG_MIN,
                     static_cast<int>(std::bit_width(std::max<std::uint64_t>(frame.windowSize, 1) - 1)));
        if (const auto set = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log);
            ZSTD_isError(set))
            return std::unexpected(zstd_error(set));
        header_read = true;
        return {};
    }

    std::expected<void, std::string> decode(std::span<const char> bytes, const Output& output) {
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        while (in.pos < in.size) {
            if (last_result == 0) {
                trailing = true;  // a second frame or garbage: this is not one patch
                return std::unexpected(std::string("Patch: Daten hinter dem Frame"));
            }
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            last_result = ZSTD_decompressStream(context.get(), &out, &in);
            if (ZSTD_isError(last_result)) return std::unexpected(zstd_error(last_result));
            output_bytes += out.pos;
            if (output_bytes > max_output_bytes)
                return std::unexpected(fmt::format("Datei größer als {} MiB", max_output_bytes >> 20));
            if (out.pos > 0) {
                if (auto written = output({buffer.data(), out.pos}); !written) return written;
            }
        }
        return {};
    }
};

PatchDecoder::PatchDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PatchDecoder::PatchDecoder(PatchDecoder&&) noexcept = default;
PatchDecoder& PatchDecoder::operator=(PatchDecoder&&) noexcept = default;
PatchDecoder::~PatchDecoder() = default;

std::expected<PatchDecoder, std::string> PatchDecoder::create(std::string base,
                                                              std::uint64_t max_output_bytes) {
    auto state = std::make_unique<State>();
    state->base = std::move(base);
    state->max_output_bytes = max_output_bytes;
    state->context.reset(ZSTD_createDCtx());
    if (!state->context) return std::unexpected(std::string("Patch: kein Speicher"));
    if (auto begun = state->begin(); !begun) return std::unexpected(std::move(begun.error()));
    return PatchDecoder(std::move(state));
}

std::expected<void, std::string> PatchDecoder::feed(std::span<const char> patch_bytes, const Output& output) {
    State& s = *state_;
    if (s.header_read) return s.decode(patch_bytes, output);
    // The header comes first, possibly split over pieces; the bytes taken for it are decoded after it.
    const std::size_t take = std::min(patch_bytes.size(), kMaxHeaderBytes - s.header.size());
    s.header.append(patch_bytes.data(), take);
    if (auto read = s.read_header(); !read) return read;
    if (!s.header_read) {
        if (s.header.size() >= kMaxHeaderBytes) return std::unexpected(std::string("Patch: Kopf unlesbar"));
        return {};
    }
    const std::string held = std::move(s.header);
    if (auto decoded = s.decode(held, output); !decoded) return decoded;
    return s.decode(patch_bytes.subspan(take), output);
}

std::expected<void, std::string> PatchDecoder::finish() const {
    if (state_->last_result != 0 || state_->trailing)
        return std::unexpected(std::string("Patch: unvollständig"));
    return {};
}

std::expected<void, std::string> PatchDecoder::restart() {
    return state_->begin();
}

std::uint64_t PatchDecoder::output_bytes() const {
    return state_->output_bytes;
}

}  // namespace dunekit::update
