#pragma once
// What the shell is given at start-up: identity, window, page and test switches, built from compile-time
// constants.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dunekit::shell {

// One file of the page as the build embedded it: a zstd frame looked up by its absolute path.
struct EmbeddedFile {
    std::string_view path;
    std::string_view content_type;
    std::size_t size;  // decompressed length in bytes
    std::span<const std::uint8_t> compressed;
};

struct EmbeddedPage {
    std::span<const EmbeddedFile> files;
    // SHA-256 of each script, in the policy source form 'sha256-<base64>'.
    std::span<const std::string_view> script_hashes;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct WindowConfig {
    std::string label;
    std::string start_path;  // path of the embedded document
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;  // limits the user's resizing only
    int min_height = 0;
    bool decorations = true;
    bool always_on_top = false;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool center = true;
    std::string icon_path;   // embedded PNG used as the window icon
    std::string background;  // the web view's colour before the page paints, CSS hex form
    // The window's own colour, CSS hex form: it shows wherever the page has not painted yet, in the whole
    // window at start and in every area a resize or maximise newly exposes. Empty keeps the toolkit's.
    std::string base_colour;
};

struct AppContext {
    Identity identity;
    WindowConfig window;
    // Window operations the page may call on its window; any other is refused.
    std::vector<std::string> page_window_operations;
    EmbeddedPage page;
    // Print each command and its answer on stderr (test builds only).
    bool trace_commands = false;
    // A file in the resource folder whose text runs in the page before the page's own scripts, when it
    // exists (test builds only: the desktop tests shorten the splash with it); empty for none.
    std::string test_hook_script;
};

}  // namespace dunekit::shell
