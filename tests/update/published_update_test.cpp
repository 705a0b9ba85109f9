// Updates as installs meet them: scripts/publish writes a folder for three releases, Debian's nginx serves
// it as it is, and the download job fetches from it, through a relay that can break a connection off or
// hide ranges from the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "nginx_server.hpp"
#include "published_release.hpp"
#include "published_site.hpp"
#include "relay_proxy.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"
#include "update/manifest_signature.hpp"
#include "update/patch.hpp"

namespace {

using dunekit::testing::channel_folder;
using dunekit::testing::NginxServer;
using dunekit::testing::public_key_line;
using dunekit::testing::read_whole;
using dunekit::testing::RelayProxy;
using dunekit::testing::TempDir;
using json = nlohmann::json;

// A release executable of 3 MiB, alike in every version but for a few places a new build changes.
constexpr std::size_t kReleaseBytes = dunekit::testing::kStandInReleaseBytes;

// Tests call this again for the expected bytes instead of keeping a copy, so the same version has
// to give the same content on each call: `install.result()` is compared with a fresh
// `release_of("1.2.0")`, and the manifest's base hash with that of a fresh `release_of("1.1.0")`.
std::string release_of(const std::string& version) {
    return dunekit::testing::stand_in_release(version);
}

using dunekit::testing::run_program;

int publish(const std::filesystem::path& site, const std::string& version, const std::string& base_url,
            const TempDir& scratch) {
    const auto executable = scratch.write("dunekit-" + version, release_of(version));
    const auto notes = scratch.write("notes.txt", "Neu in " + version + "\n");
    const std::filesystem::path root = DUNEKIT_SOURCE_DIR;
    return run_program({"python3", (root / "scripts" / "publish").string(), "--version", version,
                        "--executable", executable.string(), "--notes", notes.string(), "--base-url",
                        base_url, "--key", (root / "tests" / "keys" / "test.key").string(), "--out",
                        site.string(), "--date", "2026-12-14", "--allow-test-key", "--patch-bases", "1"});
}

// Replaces a served file in one step, so that the server never serves half of it.
void replace_file(const std::filesystem::path& file, const std::string& content) {
    // The staged copy lies beside the target, so the rename stays within one file system; across
    // two it would fail rather than replace the file.
    const auto staged = std::filesystem::path(file.string() + ".staged");
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the rename below. A named stream still open at that point could leave the last bytes
    // in its buffer.
    std::ofstream(staged, std::ios::binary) << content;
    std::filesystem::rename(staged, file);
}

// One call of the job's `emit`, with its payload already parsed. The shape depends on the name:
// `update-progress` carries an object with `pct`, `loaded` and `total`, `update-wait` an object
// with `seconds`, and `update-error` a plain JSON string, which is why the tests read that one
// with `get<std::string>()`.
struct Event {
    std::string name;
    json payload;
};

// One download job against the published folder, run by an install whose executable holds `running`.
struct Install {
    // Puts the running executable into a folder of its own and points the job at it. The content
    // matters, not a version number: the job has no other sign here of which release is installed,
    // so the bytes of 1.1.0 lead to the patch and those of 1.0.0 to a whole file.
    explicit Install(const std::string& running) {
        dir.write("dunekit", running);
        settings.public_key = public_key_line();
        // The lambda holds `this`, so an Install has to stay where it was built: a copy or a moved
        // object would still ask the first one for its folder. The tests build it as a local and
        // use it in place.
        settings.executable_path = [this]() -> std::expected<std::filesystem::path, std::string> {
            return dir.path() / "dunekit";
        };
        // Waits between attempts return at once, so a test of a 30 s Retry-After takes no 30 s.
        // The length of a wait is therefore checked through the `update-wait` event and the log,
        // not through elapsed time.
        settings.sleep = [](std::chrono::milliseconds) {};
    }

    // Runs one whole update and returns when the job has ended; the tests then look at `events`,
    // `log` and the result file. The manifest is read from the folder on disk and not over HTTP,
    // so the relay's list of requests holds only what the download job itself asked for. An ASSERT
    // here leaves only this function, and the calling test goes on to its own checks.
    void update_from(const std::filesystem::path& site) {
        auto manifest = dunekit::update::parse_manifest(read_whole(site / "latest.json"));
        ASSERT_TRUE(manifest) << manifest.error();
        dunekit::update::normalize_manifest(*manifest);
        ASSERT_TRUE(manifest->compressed) << "published with its compressed executable";
        ASSERT_TRUE(manifest->size);
        // The asserts above come first so that a publisher that stopped writing these two fields
        // is noticed even in tests that then take them away.
        if (!offer_compressed) {
            manifest->compressed.reset();
            manifest->size.reset();
        }
        // Set after the reset above, so a test's own size holds even when the compressed form is
        // not offered. Only the manifest in memory changes; the published files and their
        // signatures stay as they are.
        if (stated_size) manifest->size = stated_size;
        if (listed_patch_size)
            for (auto& patch : manifest->patches) patch.size = *listed_patch_size;
        // `json::parse` throws on a payload that is not valid JSON, so recording an event also
        // checks its form. Events and log lines are kept in the order they came, which
        // `last_event()` and the indexed log checks rely on.
        const dunekit::update::DownloadReport report{
            .emit =
                [this](std::string_view name, std::string payload) {
                    events.push_back({std::string(name), json::parse(payload)});
                },
            .verified = nullptr,
            .log = [this](std::string_view line) { log.emplace_back(line); },
        };
        dunekit::update::run_download(*manifest, settings, report);
    }

    // The job leaves the finished update beside the installed executable under this fixed name, on
    // Linux too. The installed `dunekit` is a separate file, so a test can tell a missing result
    // from an unchanged install.
    std::string result() const { return read_whole(dir.path() / "dunekit_update.exe"); }
    // Empty when nothing was emitted, so a comparison with an event's name then fails instead of
    // reading past an empty list.
    std::string last_event() const { return events.empty() ? "" : events.back().name; }

    // The bar never goes back: neither the bytes nor the percentage of one event is below the last one's.
    void expect_monotonic_progress() const {
        // Equal neighbours pass, since a resumed or restarted transfer may report the same
        // position twice. Both values start at 0 and the last percentage has to be 100, so an
        // update without a single progress event fails here as well. It therefore suits only
        // downloads that succeed.
        std::uint64_t loaded = 0;
        int pct = 0;
        for (const auto& event : events) {
            if (event.name != "update-progress") continue;
            EXPECT_GE(event.payload["loaded"].get<std::uint64_t>(), loaded) << event.payload.dump();
            EXPECT_GE(event.payload["pct"].get<int>(), pct) << event.payload.dump();
            EXPECT_EQ(event.payload.size(), 3u) << "pct, loaded, total";
            loaded = event.payload["loaded"].get<std::uint64_t>();
            pct = event.payload["pct"].get<int>();
        }
        EXPECT_EQ(pct, 100);
    }

    TempDir dir;
    dunekit::update::DownloadSettings settings = dunekit::update::default_download_settings();
    // Grows over the life of the Install: a second `update_from` on the same object would add to
    // the events of the first. The tests build a new Install for each run.
    std::vector<Event> events;
    std::vector<std::string> log;
    // false: the manifest as an older publisher wrote it, without the executable's size and compressed
    // form, so that the raw file serves.
    bool offer_compressed = true;
    std::optional<std::uint64_t> stated_size;  // instead of the size the manifest states
    // Takes the place of the size in each patch entry of the manifest; the patch file on the
    // server keeps its real length, so the two can be made to disagree.
    std::optional<std::uint64_t> listed_patch_size;
};

// Three releases published into a site folder, served by nginx (compressing every answer on the fly when
// `gzip`) through a relay that breaks connections off; made once for a suite of tests.
template <bool gzip>
class PublishedSite : public ::testing::Test {
  protected:
    // The order follows what each part needs: nginx is given a folder that exists, the relay needs
    // nginx's port, and the releases are published last because their manifests contain the
    // relay's address. The versions go in ascending order, as a patch is made from the release
    // already in the folder. Publishing runs a Python program three times, which is why it is done
    // once for the suite and not before each test.
    static void SetUpTestSuite() {
        scratch_ = new TempDir;
        site_ = new std::filesystem::path(scratch_->path() / "site");
        std::filesystem::create_directories(*site_);
        nginx_ = new NginxServer(*site_, gzip);
        relay_ = new RelayProxy(nginx_->port());
        for (const char* version : {"1.0.0", "1.1.0", "1.2.0"})
            ASSERT_EQ(publish(*site_, version, relay_->url(""), *scratch_), 0) << version;
    }
    // Taken down in the reverse order: the relay forwards to nginx, nginx serves the site, and the
    // site lies inside the scratch folder, which goes last.
    static void TearDownTestSuite() {
        delete relay_;
        delete nginx_;
        delete site_;
        delete scratch_;
    }

    // Static, because SetUpTestSuite runs without a fixture object. They belong to the template's
    // instance, so `PublishedSite<false>` and `PublishedSite<true>` have a folder, a server and a
    // relay each, and a fault set in one suite cannot reach the other.
    static inline TempDir* scratch_ = nullptr;
    static inline std::filesystem::path* site_ = nullptr;
    static inline NginxServer* nginx_ = nullptr;
    static inline RelayProxy* relay_ = nullptr;
};

// The tests of this suite share one published folder and one relay. A test that changes or hides a
// served file has to put it back, and does so right after the update and before its asserts: a
// failed ASSERT returns at once, and the tests after it would otherwise meet the changed file.
class PublishedUpdate : public PublishedSite<false> {
  protected:
    // Runs before each test, since the relay outlives them: without the reset, requests and bytes
    // of an earlier test would count towards this one. Ranges are switched on again here, so the
    // test that hides them need not clean up, even when it fails halfway.
    void SetUp() override {
        relay_->reset_counts();
        relay_->ignore_ranges(false);
    }

    // Paths in the order the relay saw them, repeats included, so a comparison with a whole list
    // checks both which files were asked for and in what sequence. A connection that never becomes
    // a readable request, such as a TLS attempt, does not show up.
    static std::vector<std::string> targets() {
        std::vector<std::string> found;
        for (const auto& request : relay_->requests()) found.push_back(request.target);
        return found;
    }
    static std::size_t count_of(const std::string& target) {
        return static_cast<std::size_t>(std::ranges::count(targets(), target));
    }

    // In the Linux channel of the site, where scripts/publish puts a Linux program's releases.
    static constexpr const char* kNewest = "/linux/version/1.2.0/dunekit";
    static constexpr const char* kPatch = "/linux/version/1.2.0/patch/from-1.1.0.zst";
    static constexpr const char* kCompressed = "/linux/version/1.2.0/dunekit.zst";
    static constexpr const char* kSignature = "/linux/version/1.2.0/dunekit.minisig";

    // One entry per request for the target, in order. A request without a Range header gives an
    // empty string, so `{"", "bytes=500-"}` reads as a first attempt from the start and a second
    // one from byte 500.
    static std::vector<std::string> ranges_of(const std::string& target) {
        std::vector<std::string> ranges;
        for (const auto& request : relay_->requests())
            if (request.target == target) ranges.push_back(request.range);
        return ranges;
    }
    // The `+ 1` steps over the leading slash of the URL path. With the slash the right side would
    // be an absolute path, and `operator/` would then drop `*site_` and look in the root of the
    // file system. The other uses of `*site_ / (k... + 1)` do the same.
    static std::uint64_t compressed_size() { return std::filesystem::file_size(*site_ / (kCompressed + 1)); }
};

TEST_F(PublishedUpdate, TheManifestListsOnePatchFromThePreviousReleaseWithItsBaseHashAndSize) {
    const auto manifest = dunekit::update::parse_manifest(read_whole(channel_folder(*site_) / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->patches.size(), 1u);
    const auto& patch = manifest->patches[0];
    EXPECT_EQ(patch.base_version, "1.1.0");
    EXPECT_EQ(patch.base_sha256, dunekit::update::sha256_hex(release_of("1.1.0")));
    EXPECT_EQ(patch.url, relay_->url(kPatch));
    EXPECT_EQ(patch.size,
              std::filesystem::file_size(channel_folder(*site_) / "version/1.2.0/patch/from-1.1.0.zst"));
}

// The folder carries two manifests, each with its signature in a file of the same name plus
// `.minisig`. Product and channel are passed to the check, so a manifest signed for another
// product or channel would fail it even with the right key.
TEST_F(PublishedUpdate, BothManifestsAreSignedForThisProductAndChannel) {
    for (const char* name : {"latest.json", "update/load/lastversion"}) {
        SCOPED_TRACE(name);
        const auto manifest = channel_folder(*site_) / name;
        const dunekit::update::minisign::TrustedKeys trusted{
            .keys = {dunekit::update::minisign::parse_public_key(public_key_line()).value()}, .revoked = {}};
        const auto verified =
            dunekit::update::verify_manifest(read_whole(manifest), read_whole(manifest.string() + ".minisig"),
                                             trusted, "dunekit", dunekit::UPDATE_CHANNEL);
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_GT(verified->published, 1765000000) << "the time of publishing";
    }
}

// The smallest way to an update. The result is still compared in full with 1.2.0, so a patch
// applied wrongly fails even though few bytes moved.
TEST_F(PublishedUpdate, FromThePreviousReleaseOnlyThePatchMoves) {
    Install install(release_of("1.1.0"));
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    EXPECT_EQ(count_of(kPatch), 1u);
    EXPECT_EQ(count_of(kNewest), 0u) << "the whole file is never asked for";
    EXPECT_EQ(count_of(std::string(kNewest) + ".minisig"), 1u)
        << "the whole file's signature checks the result";
    // Counts the patch, the signature and the heads of both answers together. For a release of
    // 3,145,728 bytes the limit is 314,572, so even a partly fetched whole file would soon pass
    // it.
    EXPECT_LT(relay_->bytes_relayed(), kReleaseBytes / 10);
    EXPECT_TRUE(install.log.empty());
    // The bar shows the patch's bytes.
    const std::uint64_t patch_size =
        std::filesystem::file_size(channel_folder(*site_) / "version/1.2.0/patch/from-1.1.0.zst");
    // The total has to be the patch's size and not the release's; measured against 3 MiB, a small
    // patch would leave the bar near its start until the end.
    for (const auto& event : install.events)
        if (event.name == "update-progress") {
            EXPECT_EQ(event.payload["total"].get<std::uint64_t>(), patch_size);
        }
    install.expect_monotonic_progress();
}

// Checks the fields that `update_from` drops when `offer_compressed` is false. `size` is that of
// the unpacked executable, while `compressed->size` is that of the `.zst` file as it lies on disk;
// the first bounds the result, the second is what the bar counts.
TEST_F(PublishedUpdate, TheManifestStatesTheSizeAndTheCompressedExecutable) {
    const auto manifest = dunekit::update::parse_manifest(read_whole(channel_folder(*site_) / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->size, release_of("1.2.0").size());
    ASSERT_TRUE(manifest->compressed);
    EXPECT_EQ(manifest->compressed->url, relay_->url(kCompressed));
    EXPECT_EQ(manifest->compressed->size, compressed_size());
}

// The manifest's only patch is for 1.1.0, so an install of 1.0.0 goes straight to the compressed
// file. That is a normal choice and no failure, hence the empty log.
TEST_F(PublishedUpdate, FromAnOlderReleaseWithoutAPatchTheCompressedFileMovesAsItLies) {
    Install install(release_of("1.0.0"));
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    // The signature first: a release without one would move no bytes.
    EXPECT_EQ(targets(), (std::vector<std::string>{kSignature, kCompressed}));
    for (const auto& request : relay_->requests())
        EXPECT_EQ(request.accept_encoding, "identity") << request.target;
    // The 4096 bytes leave room for the signature and the heads of the two answers; a second
    // transfer of the file or the raw executable would not fit.
    EXPECT_LT(relay_->bytes_relayed(), compressed_size() + 4096);
    EXPECT_TRUE(install.log.empty());
    for (const auto& event : install.events)
        if (event.name == "update-progress") {
            EXPECT_EQ(event.payload["total"].get<std::uint64_t>(), compressed_size());
        }
    install.expect_monotonic_progress();
}

// A cut in the compressed file costs one request head: the rest is asked for with a range.
TEST_F(PublishedUpdate, ABrokenCompressedFileResumesForOneRequestHead) {
    Install whole(release_of("1.0.0"));
    whole.update_from(channel_folder(*site_));
    ASSERT_EQ(whole.last_event(), "update-ready");
    // The uncut run gives the exact cost of signature, file and heads. Measured against it, the
    // run with the cut may cost 1024 bytes more, which is enough for one head but not for repeated
    // content. The counts are reset in between, or the first run would be added to the second.
    const std::uint64_t uncut = relay_->bytes_relayed();
    relay_->reset_counts();

    relay_->drop_once(kCompressed, 0.5);
    Install install(release_of("1.0.0"));
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    const auto ranges = ranges_of(kCompressed);
    ASSERT_EQ(ranges.size(), 2u);
    // The relay passes on half of the body, rounded down, and the job has to go on at exactly that
    // byte: a file of 1001 bytes would be asked for again with `bytes=500-`. The range has no end,
    // so the answer is the whole rest.
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(compressed_size() / 2) + "-");
    EXPECT_LT(relay_->bytes_relayed(), uncut + 1024) << "one answer's head more";
    EXPECT_TRUE(install.log.empty());
    install.expect_monotonic_progress();
}

// Damages the file without changing its length, so neither the announced size nor the transfer
// gives it away, and the fault has to be found in the content. The file is asked for once only:
// the same bytes would come again, so the job moves on to the raw file.
TEST_F(PublishedUpdate, ACorruptedCompressedFileFallsBackToTheRawFileWithOneLogLine) {
    const auto compressed_file = *site_ / (kCompressed + 1);
    const std::string intact = read_whole(compressed_file);
    std::string corrupted = intact;
    // XOR with a value other than zero changes each of the 16 bytes for certain, where writing a
    // fixed byte could meet one that was already the same.
    for (std::size_t i = corrupted.size() / 2; i < corrupted.size() / 2 + 16; ++i) corrupted[i] ^= 0x5a;
    replace_file(compressed_file, corrupted);
    Install install(release_of("1.0.0"));
    install.update_from(channel_folder(*site_));
    replace_file(compressed_file, intact);

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    EXPECT_EQ(count_of(kCompressed), 1u);
    EXPECT_EQ(count_of(kNewest), 1u);
    ASSERT_EQ(install.log.size(), 1u) << ::testing::PrintToString(install.log);
    EXPECT_TRUE(install.log[0].starts_with("compressed release not used: ")) << install.log[0];
}

// A connection that closes before its answer's head is whole is asked again, on the same scheme: for the
// compressed file, the patch, the raw file and the signature alike.
TEST_F(PublishedUpdate, ABreakInsideTheHeadIsAskedAgain) {
    // `running` and `offer_compressed` together decide which files the update takes, and `target`
    // has to be one of them, or the cut would never happen. 1.1.0 leads to the patch, 1.0.0 to the
    // compressed file, and 1.0.0 without the compressed form to the raw one. `head_bytes` is how
    // much of the answer's head still arrives: 0 closes the connection before anything does.
    struct Case {
        const char* name;
        std::string target;
        std::uint64_t head_bytes;
        std::string running;
        bool offer_compressed;
    };
    const Case cases[] = {
        {"compressed file, before its head", kCompressed, 0, release_of("1.0.0"), true},
        {"compressed file, 100 bytes into its head", kCompressed, 100, release_of("1.0.0"), true},
        {"patch, before its head", kPatch, 0, release_of("1.1.0"), true},
        {"patch, 100 bytes into its head", kPatch, 100, release_of("1.1.0"), true},
        {"raw file, before its head", kNewest, 0, release_of("1.0.0"), false},
        {"raw file, 100 bytes into its head", kNewest, 100, release_of("1.0.0"), false},
        {"signature after the whole file, before its head", kSignature, 0, release_of("1.0.0"), true},
        {"signature after the whole file, 100 bytes into its head", kSignature, 100, release_of("1.0.0"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset_counts();
        relay_->cut_head_once(c.target, c.head_bytes);
        Install install(c.running);
        install.offer_compressed = c.offer_compressed;
        install.update_from(channel_folder(*site_));

        ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
        EXPECT_EQ(install.result(), release_of("1.2.0"));
        // The broken request and its repeat. Both carry no range, as no byte of the body had
        // arrived and there was no position to go on from.
        EXPECT_EQ(count_of(c.target), 2u);
        EXPECT_EQ(ranges_of(c.target), (std::vector<std::string>{"", ""})) << "nothing to continue yet";
        // The message is built only when the check fails, and then the log has a first line to
        // show.
        EXPECT_TRUE(install.log.empty()) << "no fallback: " << install.log.front();
        // For the patch, a larger file would also have given the right result, so the result alone
        // does not show that the patch was retried; the counts of the two whole files do.
        if (c.target == kPatch) {
            EXPECT_EQ(count_of(kNewest) + count_of(kCompressed), 0u);
        }
        install.expect_monotonic_progress();
    }
}

// The manifest's size of the release bounds every way to it: a patch and a compressed file whose frames
// state a larger result are refused from their headers, and the raw file stops where it passes the size.
TEST_F(PublishedUpdate, TheStatedSizeBoundsPatchCompressedFileAndRawFile) {
    // Smaller than the real release of 3 MiB, so each way has to fail. Only the manifest's `size`
    // is changed; the sizes listed for the patch and the compressed file stay right, so it is the
    // size of the result that stops them.
    const std::uint64_t stated = 1'000'000;
    Install install(release_of("1.1.0"));
    install.stated_size = stated;
    install.update_from(channel_folder(*site_));

    EXPECT_EQ(install.last_event(), "update-error");
    EXPECT_EQ(install.events.back().payload.get<std::string>(),
              "Schreiben: Datei größer als angekündigt (1000000 Bytes)");
    EXPECT_FALSE(std::filesystem::exists(install.dir.path() / "dunekit_update.exe"));
    // One line for each way tried, in order: the patch, the compressed file, and then the end of
    // the download with the raw file's error. The first two are fallbacks and appear only in the
    // log, while the last is also the text the user gets in `update-error`.
    ASSERT_EQ(install.log.size(), 3u) << ::testing::PrintToString(install.log);
    EXPECT_NE(install.log[0].find("höchstens 1000000"), std::string::npos) << install.log[0];
    EXPECT_NE(install.log[1].find("höchstens 1000000"), std::string::npos) << install.log[1];
    EXPECT_EQ(install.log[2], "download failed: Schreiben: Datei größer als angekündigt (1000000 Bytes)");
    // The excess may not be shown either: `loaded` stays at or below 1,000,000 although the server
    // went on to offer more.
    for (const auto& event : install.events)
        if (event.name == "update-progress") {
            EXPECT_LE(event.payload["loaded"].get<std::uint64_t>(), stated);
        }
}

// The listed size is a limit on the transfer and not just a figure for the bar. With a patch of
// 1000 bytes listed as 500, the job gives up when more than 500 arrive, names that number in the
// log and takes the compressed file. The patch on the server is intact, so nothing but the limit
// can stop it.
TEST_F(PublishedUpdate, APatchLongerThanListedIsStoppedWhereItPassesItsListedSize) {
    const std::uint64_t patch_size = std::filesystem::file_size(*site_ / (kPatch + 1));
    Install install(release_of("1.1.0"));
    install.listed_patch_size = patch_size / 2;
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    ASSERT_EQ(install.log.size(), 1u) << ::testing::PrintToString(install.log);
    EXPECT_NE(install.log[0].find("mehr als die angekündigten " + std::to_string(patch_size / 2) + " Bytes"),
              std::string::npos)
        << install.log[0];
    EXPECT_EQ(count_of(kCompressed), 1u) << "the compressed file next";
}

TEST_F(PublishedUpdate, FromAnOlderReleaseWithoutAPatchOrCompressedFileTheWholeFileMoves) {
    Install install(release_of("1.0.0"));
    install.offer_compressed = false;
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready");
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    EXPECT_EQ(count_of(kNewest), 1u);
    EXPECT_EQ(count_of(kPatch), 0u);
    EXPECT_TRUE(install.log.empty()) << "no patch was offered for this base: nothing failed";
}

// The ways are tried from the smallest to the largest, and the first that works ends the search:
// the patch fails, the compressed file succeeds, and the raw file is not asked for. As with the
// damaged compressed file, the length stays the same and the patch is not fetched twice.
TEST_F(PublishedUpdate, ACorruptedPatchFallsBackToTheCompressedFileWithOneLogLine) {
    const auto patch_file = channel_folder(*site_) / "version/1.2.0/patch/from-1.1.0.zst";
    const std::string intact = read_whole(patch_file);
    std::string corrupted = intact;
    for (std::size_t i = corrupted.size() / 2; i < corrupted.size() / 2 + 16; ++i) corrupted[i] ^= 0x5a;
    replace_file(patch_file, corrupted);

    Install install(release_of("1.1.0"));
    install.update_from(channel_folder(*site_));
    replace_file(patch_file, intact);

    ASSERT_EQ(install.last_event(), "update-ready");
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    EXPECT_EQ(count_of(kPatch), 1u);
    EXPECT_EQ(count_of(kCompressed), 1u) << "the compressed whole file next";
    EXPECT_EQ(count_of(kNewest), 0u);
    ASSERT_EQ(install.log.size(), 1u) << ::testing::PrintToString(install.log);
    EXPECT_TRUE(install.log[0].starts_with("patch from 1.1.0 not used: ")) << install.log[0];
}

TEST_F(PublishedUpdate, AMissingPatchFallsBackToTheCompressedFile) {
    const auto patch_file = channel_folder(*site_) / "version/1.2.0/patch/from-1.1.0.zst";
    const auto hidden = std::filesystem::path(patch_file.string() + ".away");
    // Renamed and not deleted, so the very same file comes back afterwards. Meanwhile nginx
    // answers 404 for its address.
    std::filesystem::rename(patch_file, hidden);
    Install install(release_of("1.1.0"));
    // The address's https twin is tried too, and the relay speaks no TLS: its wait is cut short.
    install.settings.limits.connect_timeout = std::chrono::milliseconds(500);
    install.update_from(channel_folder(*site_));
    std::filesystem::rename(hidden, patch_file);

    ASSERT_EQ(install.last_event(), "update-ready");
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    // One request, although two schemes were tried: the https attempt ends during its TLS
    // handshake, before there is a request for the relay to record.
    EXPECT_EQ(count_of(kPatch), 1u);
    EXPECT_EQ(count_of(kCompressed), 1u);
    // Each scheme's reason, then the patch's end.
    ASSERT_EQ(install.log.size(), 3u) << ::testing::PrintToString(install.log);
    EXPECT_EQ(install.log[0],
              "GET " + relay_->url(kPatch) + " failed: " + relay_->url(kPatch) + ": status code 404");
    EXPECT_TRUE(install.log[1].starts_with("GET https://")) << install.log[1];
    EXPECT_TRUE(install.log[2].starts_with("patch from 1.1.0 not used: Download: ")) << install.log[2];
}

// An HTTP date `seconds` from now, as a server writes it in Retry-After.
std::string http_date_in(std::chrono::seconds seconds) {
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + seconds);
    // HTTP dates are in GMT whatever the machine's time zone, so the time is split with `gmtime_r`
    // and not with `localtime_r`.
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    // The text has a fixed length of 29 characters, which fits with its closing null; `strftime`
    // would leave the array's content undefined if it did not.
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// A busy server (503, 429) is asked again after the wait it names, on each file of an update: no larger
// way instead, the same bytes as without the busy answer but for its head, the wait shown on the update
// screen and logged.
TEST_F(PublishedUpdate, ABusyFileIsAskedAgainAfterTheWaitItNamesAndTheWaitIsShown) {
    // `way` lists the files in the order of an undisturbed update and has to contain
    // `busy_target`, as the expected requests are made from it by doubling that one. `shown_wait`
    // is the number of seconds the job should announce: the server's own figure where it gives
    // one, including 0, and 2 where the answer has no Retry-After.
    struct Case {
        const char* name;
        const char* running;
        bool offer_compressed;
        const char* busy_target;
        int status;
        std::optional<std::string>
            retry_after;               // "date": an HTTP date 30 s ahead, made when the fault is set
        int shown_wait;                // for a date: at most, and at least 10 s less
        std::vector<std::string> way;  // the files the update takes without a busy answer
    };
    const Case cases[] = {
        {"503 on the release's signature, Retry-After 3",
         "1.1.0",
         true,
         kSignature,
         503,
         "3",
         3,
         {kSignature, kPatch}},
        {"429 on the patch, no Retry-After",
         "1.1.0",
         true,
         kPatch,
         429,
         std::nullopt,
         2,
         {kSignature, kPatch}},
        {"503 on the compressed file, Retry-After as an HTTP date",
         "1.0.0",
         true,
         kCompressed,
         503,
         "date",
         30,
         {kSignature, kCompressed}},
        {"429 on the whole file, Retry-After 0", "1.0.0", false, kNewest, 429, "0", 0, {kSignature, kNewest}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset_counts();
        // The same update without a busy answer comes first, so that the bytes of the second run
        // can be held against a measured figure.
        Install uncut(release_of(c.running));
        uncut.offer_compressed = c.offer_compressed;
        uncut.update_from(channel_folder(*site_));
        ASSERT_EQ(uncut.last_event(), "update-ready");
        const std::uint64_t uncut_bytes = relay_->bytes_relayed();
        relay_->reset_counts();

        // Comparing an empty optional with a string gives false, so the case without Retry-After
        // needs no test of its own.
        const bool date = c.retry_after == "date";
        // The date is made here, after the undisturbed run, so that the run's time is not taken
        // off the 30 seconds.
        relay_->busy(c.busy_target, c.status, date ? http_date_in(std::chrono::seconds(30)) : c.retry_after);
        Install install(release_of(c.running));
        install.offer_compressed = c.offer_compressed;
        install.update_from(channel_folder(*site_));

        ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
        EXPECT_EQ(install.result(), release_of("1.2.0"));
        std::vector<std::string> expected = c.way;
        // Puts a second copy of the busy file in front of the first: `{signature, patch}` with the
        // patch busy becomes `{signature, patch, patch}`. Comparing the whole list shows that the
        // repeat follows at once and that files already fetched are not asked for again.
        expected.insert(std::ranges::find(expected, c.busy_target), c.busy_target);
        EXPECT_EQ(targets(), expected);
        // Room for a short answer, but not for a second transfer of the file.
        EXPECT_LT(relay_->bytes_relayed(), uncut_bytes + 200) << "one busy answer more";
        std::vector<int> waits;
        for (const auto& event : install.events)
            if (event.name == "update-wait") waits.push_back(event.payload["seconds"].get<int>());
        ASSERT_EQ(waits.size(), 1u);
        // A date is read against the clock when the answer comes: a slow machine may have moved on by then.
        EXPECT_LE(waits[0], c.shown_wait);
        // A wait given in seconds has to be shown exactly, so both bounds are then the same
        // number. For a date 30 s ahead, 20 to 30 passes.
        EXPECT_GE(waits[0], date ? c.shown_wait - 10 : c.shown_wait);
        ASSERT_EQ(install.log.size(), 1u) << ::testing::PrintToString(install.log);
        // The log line is built from the wait that was shown, so the screen and the log have to
        // name the same number, whichever one a date led to.
        EXPECT_EQ(install.log[0], "GET " + relay_->url(c.busy_target) + " busy (status " +
                                      std::to_string(c.status) + "): asked again in " +
                                      std::to_string(waits[0]) + " s");
        install.expect_monotonic_progress();
    }
}

// A server that stays busy, or names a wait past the bound, ends the download with its own status: the
// https twin, which gives no answer at all here, does not hide it.
TEST_F(PublishedUpdate, AServerThatStaysBusyEndsTheDownloadWithItsStatus) {
    // `times` is how many busy answers the relay has ready, `requests` how many the job should use
    // up. A wait of 120 s is past the bound, so the first answer ends it. With 1 s the job asks
    // four times, the first request and three repeats; the 10 prepared answers are more than that,
    // so it is the job that gives up and not the server that recovers.
    struct Case {
        const char* name;
        std::optional<std::string> retry_after;
        int times;
        std::size_t requests;  // of the whole file, over plain http
    };
    const Case cases[] = {
        {"Retry-After past the 30 s bound", "120", 1, 1},
        {"busy on every request", "1", 10, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset_counts();
        relay_->busy(kNewest, 503, c.retry_after, c.times);
        Install install(release_of("1.0.0"));
        install.offer_compressed = false;
        // The https twin meets the relay, which speaks no TLS: its wait is cut short.
        install.settings.limits.connect_timeout = std::chrono::milliseconds(500);
        install.update_from(channel_folder(*site_));

        ASSERT_EQ(install.last_event(), "update-error");
        EXPECT_EQ(install.events.back().payload.get<std::string>(),
                  "Download: " + relay_->url(kNewest) + ": status code 503");
        EXPECT_EQ(count_of(kNewest), c.requests);
        EXPECT_FALSE(std::filesystem::exists(install.dir.path() / "dunekit_update.exe"));
        ASSERT_FALSE(install.log.empty());
        // Looked for anywhere in the log, because its place varies: the lines about repeated
        // requests come before it in the second case, and the https attempt has its own. Only the
        // last line has a fixed place and is checked by position.
        EXPECT_NE(std::ranges::find(install.log, "GET " + relay_->url(kNewest) + " failed: " +
                                                     relay_->url(kNewest) + ": status code 503"),
                  install.log.end())
            << ::testing::PrintToString(install.log);
        EXPECT_EQ(install.log.back(),
                  "download failed: Download: " + relay_->url(kNewest) + ": status code 503");
    }
}

// The signature is the same file for every way to the update: fetched first, its absence costs no bytes
// of the release.
TEST_F(PublishedUpdate, AMissingReleaseSignatureMovesNoFile) {
    const auto signature_file = *site_ / (kSignature + 1);
    const auto hidden = std::filesystem::path(signature_file.string() + ".away");
    std::filesystem::rename(signature_file, hidden);
    Install install(release_of("1.1.0"));
    // Both sets of limits are shortened, as the signature has its own; the default wait of either
    // could otherwise hold up the https attempt.
    install.settings.limits.connect_timeout = std::chrono::milliseconds(500);
    install.settings.signature_limits.connect_timeout = std::chrono::milliseconds(500);
    install.update_from(channel_folder(*site_));
    std::filesystem::rename(hidden, signature_file);

    ASSERT_EQ(install.last_event(), "update-error");
    EXPECT_EQ(install.events.back().payload.get<std::string>(), "Signatur fehlt");
    // The patch would have been available for this install, so the list shows that a missing
    // signature stops the update before the choice between patch and whole file makes a request.
    EXPECT_EQ(targets(), std::vector<std::string>{kSignature});
    EXPECT_LT(relay_->bytes_relayed(), 1024u) << "one 404 answer";
    EXPECT_TRUE(
        std::ranges::none_of(install.events, [](const Event& e) { return e.name == "update-progress"; }));
    ASSERT_FALSE(install.log.empty());
    EXPECT_EQ(install.log.front(),
              "GET " + relay_->url(kSignature) + " failed: " + relay_->url(kSignature) + ": status code 404");
    EXPECT_EQ(install.log.back(), "download failed: Signatur fehlt");
}

// Two cuts at different depths, so that a fixed offset could not pass for a right one. For a
// release of 3,145,728 bytes they lie at 1,572,864 and, rounded down from 2,831,155.2, at
// 2,831,155. The cast to `std::size_t` does the rounding.
TEST_F(PublishedUpdate, ADroppedConnectionResumesWithARangeRequestForTheRestOnly) {
    const std::size_t whole = release_of("1.2.0").size();
    for (const double fraction : {0.5, 0.9}) {
        SCOPED_TRACE(fraction);
        relay_->reset_counts();
        relay_->drop_once(kNewest, fraction);
        Install install(release_of("1.0.0"));
        install.offer_compressed = false;  // the raw file
        install.update_from(channel_folder(*site_));

        ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
        EXPECT_EQ(install.result(), release_of("1.2.0"));
        std::vector<std::string> ranges;
        for (const auto& request : relay_->requests())
            if (request.target == kNewest) ranges.push_back(request.range);
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], "");
        EXPECT_EQ(
            ranges[1],
            "bytes=" + std::to_string(static_cast<std::size_t>(fraction * static_cast<double>(whole))) + "-");
        // The file once, plus the heads of two answers and the signature.
        EXPECT_LT(relay_->bytes_relayed(), whole + 4096);
        install.expect_monotonic_progress();
    }
}

// The patch is decoded while it arrives, so a cut leaves a half-finished decoding behind. The
// empty log shows that the job went on with it and did not fall back to a whole file, and the
// compared result shows that no byte was lost or used twice at the join.
TEST_F(PublishedUpdate, ADroppedPatchResumesAndIsDecodedOnFromWhereItStopped) {
    relay_->drop_once(kPatch, 0.5);
    Install install(release_of("1.1.0"));
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    std::vector<std::string> ranges;
    for (const auto& request : relay_->requests())
        if (request.target == kPatch) ranges.push_back(request.range);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(ranges[1].starts_with("bytes=")) << ranges[1];
    EXPECT_EQ(count_of(kNewest), 0u);
    EXPECT_TRUE(install.log.empty());
    install.expect_monotonic_progress();
}

// The answer to the second request is the whole file again, so what arrived before the cut must
// not be put in front of it. For 3,145,728 bytes the relay carries 1,572,864 before the cut and
// the full size after it, 4,718,592 in all; the two bounds leave room only for heads and the
// signature. The progress may not fall although reading begins at byte 0 again.
TEST_F(PublishedUpdate, AServerThatIgnoresRangesIsReadFromTheStartOnce) {
    const std::size_t whole = release_of("1.2.0").size();
    relay_->ignore_ranges(true);
    relay_->drop_once(kNewest, 0.5);
    Install install(release_of("1.0.0"));
    install.offer_compressed = false;  // the raw file
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready");
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    EXPECT_EQ(count_of(kNewest), 2u);
    EXPECT_GT(relay_->bytes_relayed(), whole + whole / 2 - 1);
    EXPECT_LT(relay_->bytes_relayed(), whole + whole / 2 + 4096);
    install.expect_monotonic_progress();
}

// The case where joining two parts would do harm: the first half is of the old file, the rest
// would be of the new one. The job has to drop the old half and take the new file whole, and then
// needs the signature that belongs to it.
TEST_F(PublishedUpdate, AFileChangedBeforeTheRangeRequestIsReadAnewAndItsOwnSignatureChecksIt) {
    const auto newest = *site_ / (kNewest + 1);
    const auto signature = *site_ / (kSignature + 1);
    const std::string published = read_whole(newest);
    const std::string published_signature = read_whole(signature);
    // A rebuilt file of another size under the same address: its validator differs.
    const std::string rebuilt = release_of("1.2.0") + std::string(10'000, 'r');
    TempDir scratch;
    const std::string rebuilt_signature =
        dunekit::testing::sign_file(scratch.write("rebuilt", rebuilt), "version:1.2.0");
    // The relay runs this between the cut and the next request, so the first half surely comes
    // from the old file and the second answer from the new one. The lambda refers to locals of
    // this test, which live until the update has ended.
    relay_->drop_once(kNewest, 0.5, [&] {
        replace_file(newest, rebuilt);
        replace_file(signature, rebuilt_signature);
    });
    Install install(release_of("1.0.0"));
    // This also drops the manifest's size of the release. The rebuilt file is 10,000 bytes longer
    // than the published one and would otherwise be stopped at that size.
    install.offer_compressed = false;  // the raw file
    install.update_from(channel_folder(*site_));
    replace_file(newest, published);
    replace_file(signature, published_signature);

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), rebuilt);
    // The second request does name a range, but its condition no longer holds for the new file, so
    // the server answers with all of it. Half the old file and the whole new one is thus the least
    // that has to pass the relay.
    const auto ranges = ranges_of(kNewest);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_FALSE(ranges[1].empty()) << "the rest was asked for, guarded by the first validator";
    EXPECT_EQ(count_of(kSignature), 2u) << "the signature fetched first did not verify: asked again";
    EXPECT_GT(relay_->bytes_relayed(), published.size() / 2 + rebuilt.size() - 1);
    install.expect_monotonic_progress();
}

TEST_F(PublishedUpdate, AFourthReleasePrunesThePatchesOfReleasesNoManifestNamesAnyMore) {
    TempDir scratch;
    const auto site = scratch.path() / "site";
    // Works on a copy, as a fourth release in the shared folder would change the newest version
    // for the other tests of the suite. The copy is only looked at on disk and not served; the
    // relay's address is passed just to form the URLs.
    std::filesystem::copy(*site_, site, std::filesystem::copy_options::recursive);
    ASSERT_EQ(publish(site, "1.3.0", relay_->url(""), scratch), 0);
    const auto channel = channel_folder(site);

    // The patch from 1.0.0 to 1.1.0 is gone with its folder, while the newest release and the one
    // before it keep theirs.
    EXPECT_FALSE(std::filesystem::exists(channel / "version/1.1.0/patch"));
    EXPECT_TRUE(std::filesystem::exists(channel / "version/1.2.0/patch/from-1.1.0.zst"))
        << "the superseded release's";
    EXPECT_TRUE(std::filesystem::exists(channel / "version/1.3.0/patch/from-1.2.0.zst"));
    EXPECT_TRUE(std::filesystem::exists(channel / "version/1.0.0/dunekit")) << "whole files stay";
    const auto manifest = dunekit::update::parse_manifest(read_whole(channel / "latest.json"));
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->patches.size(), 1u);
    EXPECT_EQ(manifest->patches[0].base_version, "1.2.0");
}

}  // namespace

namespace {

// The same folder behind an nginx that compresses every answer on the fly for a client that asks for it.
class GzipServer : public PublishedSite<true> {
  protected:
    // Only the counts need a reset: no test of this suite hides ranges, and its relay is its own.
    void SetUp() override { relay_->reset_counts(); }

    // Gives copies of the whole records and not just one field, as the tests here look at range
    // and accepted encoding together.
    static std::vector<RelayProxy::Request> requests_for(const std::string& target) {
        std::vector<RelayProxy::Request> found;
        for (const auto& request : relay_->requests())
            if (request.target == target) found.push_back(request);
        return found;
    }

    static constexpr const char* kNewest = "/linux/version/1.2.0/dunekit";
    static constexpr const char* kCompressed = "/linux/version/1.2.0/dunekit.zst";
};

// gzip on the fly cannot be resumed (nginx announces no length and only a weak validator): a break reads
// the file again from its start, and the bar, which has no total of the file, creeps.
TEST_F(GzipServer, ABrokenCompressedAnswerStartsOver) {
    Install install(release_of("1.0.0"));
    install.offer_compressed = false;
    // Cut after 1,048,576 bytes and not at a share of the file, since an answer without an
    // announced length gives no whole to take a share of.
    relay_->cut_body_once(kNewest, 1 << 20);
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    const auto requests = requests_for(kNewest);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.range, "") << "the whole file again";
        EXPECT_EQ(request.accept_encoding, "gzip");
    }
    std::vector<Event> progress;
    for (const auto& event : install.events)
        if (event.name == "update-progress") progress.push_back(event);
    ASSERT_GT(progress.size(), 1u);
    // The last event is left out, as its total need not be 0. The assert above makes sure that at
    // least one event remains to be checked; with a single event the loop would pass without
    // looking at anything.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_EQ(progress[i].payload["total"], 0) << progress[i].payload.dump();
    install.expect_monotonic_progress();
}

// Offered the compressed release, the launcher asks for every file as it lies: nginx leaves it unencoded,
// with its length and validator, and a cut is resumed.
TEST_F(GzipServer, ALauncherOfferedTheCompressedReleaseAsksForIdentityAndResumes) {
    Install install(release_of("1.0.0"));
    relay_->drop_once(kCompressed, 0.5);
    install.update_from(channel_folder(*site_));

    ASSERT_EQ(install.last_event(), "update-ready") << install.events.back().payload.dump();
    EXPECT_EQ(install.result(), release_of("1.2.0"));
    // Covers the signature as well as the release. Had the job accepted gzip here, nginx could
    // have encoded the answer and the cut could not have been resumed.
    for (const auto& request : relay_->requests())
        EXPECT_EQ(request.accept_encoding, "identity") << request.target;
    const auto requests = requests_for(kCompressed);
    ASSERT_EQ(requests.size(), 2u);
    // A range on the second request is the difference from the test before: same server, same kind
    // of break, but the transfer goes on instead of starting over, and the raw file is not needed.
    EXPECT_TRUE(requests[1].range.starts_with("bytes=")) << requests[1].range;
    EXPECT_EQ(requests_for(kNewest).size(), 0u);
    install.expect_monotonic_progress();
}

}  // namespace
