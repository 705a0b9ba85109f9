/*
 * Gives an install a lasting bucket and decides from it whether a staged release is offered.
 * install_bucket tries the current folder, then the earlier one, then a random draw, and hands out
 * a moved or drawn bucket only after writing it. Because the bucket stays the same between starts,
 * raising a percentage adds installs and drops none.
 */
#include "update/rollout.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <random>

#include "os/os.hpp"

namespace dunekit::update {

namespace {

constexpr int kBuckets = 100;

std::expected<int, std::string> read_bucket(const std::filesystem::path& file) {
    auto text = os::read_regular_file(file, 16);
    if (!text) return std::unexpected(std::move(text.error()));
    std::string_view digits = *text;
    if (digits.ends_with('\n')) digits.remove_suffix(1);
    int bucket = -1;
    // from_chars stops at the first foreign character and still reports success, so the end
    // pointer is compared too: "42x" parses as 42 but is refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bucket);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || bucket < 0 ||
        bucket >= kBuckets)
        return std::unexpected(std::string("not a bucket 0..99"));
    return bucket;
}

int draw_bucket() {
    std::uniform_int_distribution<int> buckets(0, kBuckets - 1);
    // random_device may throw when it is built or when it is read, so both happen inside the try.
    try {
        std::random_device device;
        return buckets(device);
    } catch (const std::exception&) {
        // No entropy source: the clock still spreads installs that start at different moments.
        std::seed_seq seed{
            static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&seed))};
        std::mt19937 engine(seed);
        return buckets(engine);
    }
}

}  // namespace

InstallBucket install_bucket(const std::filesystem::path& folder,
                             const std::filesystem::path& earlier_folder) {
    const auto file = folder / kRolloutBucketName;
    if (const auto kept = read_bucket(file)) return InstallBucket{.value = *kept, .not_kept = {}};
    const auto earlier = read_bucket(earlier_folder / kRolloutBucketName);
    // An earlier file that is missing and one that is malformed are treated alike: both lead to a
    // fresh draw.
    const int bucket = earlier ? *earlier : draw_bucket();
    if (auto written = os::replace_file(file, std::to_string(bucket) + "\n"); !written)
        return InstallBucket{.value = std::nullopt, .not_kept = std::move(written.error())};
    return InstallBucket{.value = bucket, .not_kept = {}};
}

bool offered_by_rollout(const Rollout& rollout, std::optional<int> bucket) {
    if (!rollout.present) return true;
    if (!rollout.value || *rollout.value < 0 || *rollout.value > 100) return false;
    if (*rollout.value == 100) return true;
    // Strictly below, since buckets start at 0: a value of 25 takes buckets 0 to 24, which is 25
    // of the 100, and a value of 0 takes none.
    return bucket && *bucket < *rollout.value;
}

std::string rollout_for_log(const Rollout& rollout) {
    return rollout.value ? std::to_string(*rollout.value) : std::string("malformed");
}

std::string bucket_for_log(std::optional<int> bucket) {
    return bucket ? std::to_string(*bucket) : std::string("none");
}

}  // namespace dunekit::update
