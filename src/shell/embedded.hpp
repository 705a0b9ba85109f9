#pragma once
// Looks up and decompresses the embedded page's files. Nothing of the page is read from disk.

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell_config.hpp"

namespace dunekit::shell {

struct ServedFile {
    std::string bytes;
    std::string_view content_type;
};

// The decompressed file stored under `path` (absolute, with a leading "/"), or why it cannot be served.
std::expected<ServedFile, std::string> serve_embedded(const EmbeddedPage& page, std::string_view path);

}  // namespace dunekit::shell
