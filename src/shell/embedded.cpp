/*
 * Finds a page file by its exact path and unpacks its brotli stream anew on each call, so that
 * every caller owns its bytes.
 */
#include "shell/embedded.hpp"

#include <brotli/decode.h>

namespace dunekit::shell {

std::expected<ServedFile, std::string> serve_embedded(const EmbeddedPage& page, std::string_view path) {
    for (const EmbeddedFile& file : page.files) {
        if (file.path != path) continue;
        std::string bytes(file.size, '\0');
        std::size_t decoded = bytes.size();
        const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                                    reinterpret_cast<std::uint8_t*>(bytes.data()));
        // The buffer has the recorded size: a longer stream fails to decode, and a shorter one is
        // caught by the second test.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
            return std::unexpected("corrupt embedded file " + std::string(path));
        return ServedFile{std::move(bytes), file.content_type};
    }
    return std::unexpected("no embedded file " + std::string(path));
}

}  // namespace dunekit::shell
