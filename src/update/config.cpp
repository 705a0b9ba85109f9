#include "update/config.hpp"

#include <fmt/format.h>

#include <array>

#include "build_config.hpp"
#include "os/os.hpp"
#include "text/strict_record.hpp"
#include "text/text.hpp"
#include "update/update_log.hpp"

namespace dunekit::update {

namespace {

constexpr std::array<text::FieldSpec, 2> kConfigFields{{
    {"manifest_url", text::FieldKind::Text, false},
    {"enabled", text::FieldKind::Flag, false},
}};

}  // namespace

std::expected<UpdaterConfig, std::string> parse_updater_config(std::string_view text) {
    auto values = text::read_strict_record(text, kConfigFields);
    if (!values) return std::unexpected(std::move(values.error()));
    UpdaterConfig config;
    if (auto* url = std::get_if<std::string>(&(*values)[0])) config.manifest_url = std::move(*url);
    if (auto* enabled = std::get_if<std::optional<bool>>(&(*values)[1])) config.enabled = *enabled;
    return config;
}

LocalFile read_local_file(const std::filesystem::path& file) {
    auto text = os::read_private_file(file, kLocalFileLimit);
    if (text) return LocalFile{.text = std::move(*text), .passed_over = false};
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

}  // namespace dunekit::update
