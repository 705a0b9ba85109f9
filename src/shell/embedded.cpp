/*
 * Finds an embedded file by exact path and decompresses it anew on each call, with every failure
 * returned as text.
 */
#include "shell/embedded.hpp"

#include <zstd.h>

namespace dunekit::shell {

std::expected<ServedFile, std::string> serve_embedded(const EmbeddedPage& page, std::string_view path) {
    for (const EmbeddedFile& file : page.files) {
        if (file.path != path) continue;
        std::string bytes(file.size, '\0');
        const std::size_t decoded =
            ZSTD_decompress(bytes.data(), bytes.size(), file.compressed.data(), file.compressed.size());
        // The buffer has the recorded size: a longer frame is a zstd error, a shorter one fails
        // the comparison.
        if (ZSTD_isError(decoded) || decoded != file.size)
            return std::unexpected("corrupt embedded file " + std::string(path));
        return ServedFile{std::move(bytes), file.content_type};
    }
    return std::unexpected("no embedded file " + std::string(path));
}

}  // namespace dunekit::shell
