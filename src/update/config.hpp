#pragma once
// The updater's settings file "updater.json" in the assets folder, and the manifest address it yields.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunekit::update {

// The largest document the updater reads, local file or server answer alike.
inline constexpr std::uint64_t kLocalFileLimit = 10 * 1024 * 1024;

struct UpdaterConfig {
    std::string manifest_url;     // empty when the key is missing
    std::optional<bool> enabled;  // empty when missing or null; only false switches the check off
    // "manifest_urls": more addresses of the manifest (mirrors), asked in turn after the first when it gives
    // none that proves itself. Only in the object form, read leniently (an element that is no string is
    // left out, a value that is no array counts as absent): older launchers skip the key, and its flaws
    // must not cost the rest of the file.
    std::vector<std::string> manifest_urls{};
};

// Strict reading of the settings document (object or array form).
std::expected<UpdaterConfig, std::string> parse_updater_config(std::string_view text);

// A local file of the assets folder ("updater.json", "latest.json"), read only when the user alone can have
// put it there (os::read_private_file): anyone may write in a shared or world-writable working folder, and
// what is read there needs no signature. A file passed over for that reason says so in the update log
// ("<file> passed over: its folder is writable by every user"); other failures give nothing, silently.
struct LocalFile {
    std::optional<std::string> text;  // nothing: missing, unreadable or passed over
    bool passed_over = false;
};
LocalFile read_local_file(const std::filesystem::path& file);

// Reads "updater.json" from the assets folder (read_local_file). Nothing for a missing, unreadable,
// passed-over, non-UTF-8 or invalid file; apart from the log's line for one passed over, the cases are
// deliberately not told apart.
std::optional<UpdaterConfig> load_updater_config(const std::filesystem::path& assets_dir);

// The configured "manifest_url" without surrounding white space, or DEFAULT_MANIFEST_URL when there is
// no configuration or the address is blank. The address is not validated.
std::string resolve_manifest_url(const std::optional<UpdaterConfig>& config);

// Every manifest address in the order asked: resolve_manifest_url's first, then the "manifest_urls"
// without surrounding white space, leaving out blank ones and repeats.
std::vector<std::string> resolve_manifest_urls(const std::optional<UpdaterConfig>& config);

}  // namespace dunekit::update
