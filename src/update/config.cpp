/*
 * Reads the updater's settings and turns them into the ordered list of manifest addresses. A file
 * passes the ownership check of read_local_file, then the UTF-8 test, then the strict parse.
 * Failure at any stage gives an empty optional, which the resolve functions accept and answer with
 * the default address. A broken file therefore acts like an absent one, and an "enabled": false
 * inside it has no effect.
 */
#include "update/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/strict_record.hpp"
#include "text/text.hpp"
#include "update/update_log.hpp"

namespace dunekit::update {

namespace {

// parse_updater_config picks the values by position (0, 1, 2), so a reordered or inserted entry
// needs its indexes changed too.
constexpr std::array<text::FieldSpec, 3> kConfigFields{{
    {"manifest_url", text::FieldKind::Text, false},
    {"enabled", text::FieldKind::Flag, false},
    {"manifest_urls", text::FieldKind::LooseTextList, false, {}, true},
}};

}  // namespace

std::expected<UpdaterConfig, std::string> parse_updater_config(std::string_view text) {
    auto values = text::read_strict_record(text, kConfigFields);
    if (!values) return std::unexpected(std::move(values.error()));
    UpdaterConfig config;
    // get_if gives null when the slot holds another type; the field then keeps its default.
    if (auto* url = std::get_if<std::string>(&(*values)[0])) config.manifest_url = std::move(*url);
    if (auto* enabled = std::get_if<std::optional<bool>>(&(*values)[1])) config.enabled = *enabled;
    if (auto* urls = std::get_if<std::vector<std::string>>(&(*values)[2]))
        config.manifest_urls = std::move(*urls);
    return config;
}

LocalFile read_local_file(const std::filesystem::path& file) {
    auto text = os::read_private_file(file, kLocalFileLimit);
    if (text) return LocalFile{.text = std::move(*text), .passed_over = false};
    // Missing and unreadable files end here, with no text and passed_over false, so only a file
    // others could write gets a log line.
    if (!text.error().others_could_write) return LocalFile{};
    write_update_log(fmt::format("{} passed over: {}", text::loggable(text::decode_utf8_lossy(file.string())),
                                 text.error().text));
    return LocalFile{.text = std::nullopt, .passed_over = true};
}

std::optional<UpdaterConfig> load_updater_config(const std::filesystem::path& assets_dir) {
    const auto text = read_local_file(assets_dir / "updater.json").text;
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    auto config = parse_updater_config(*text);
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::string resolve_manifest_url(const std::optional<UpdaterConfig>& config) {
    if (!config) return DEFAULT_MANIFEST_URL;
    const std::string_view url = text::trim_white_space(config->manifest_url);
    return url.empty() ? std::string(DEFAULT_MANIFEST_URL) : std::string(url);
}

std::vector<std::string> resolve_manifest_urls(const std::optional<UpdaterConfig>& config) {
    std::vector<std::string> urls{resolve_manifest_url(config)};
    if (!config) return urls;
    for (const std::string& configured : config->manifest_urls) {
        const std::string url(text::trim_white_space(configured));
        // Repeats are found byte for byte after trimming: first address "A" with the list " A ",
        // "", "B", "B" gives A, B.
        if (!url.empty() && std::ranges::find(urls, url) == urls.end()) urls.push_back(url);
    }
    return urls;
}

}  // namespace dunekit::update
