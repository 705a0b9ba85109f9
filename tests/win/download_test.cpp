// The download job on Windows, against real servers: a signed release lands beside an executable in a
// folder outside ASCII and is reported by its path as text; refused files never stay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "os/os.hpp"
#include "os/win/wide_text.hpp"
#include "temp_dir.hpp"
#include "test_servers.hpp"
#include "update/apply.hpp"
#include "update/download.hpp"
#include "update/patch.hpp"

namespace fs = std::filesystem;
using dunekit::testing::http_url;
using dunekit::testing::TempDir;
using dunekit::update::UpdateManifest;
using dunekit::update::VerifiedUpdate;
using json = nlohmann::ordered_json;

namespace {

// The bytes the test server offers as the signed release.
std::string release_bytes() {
    std::string body(5000, '\0');
    // The values repeat every 256 bytes, starting with 3, 10, 17.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + 3) % 256);
    return body;
}

// One report from the job, with its payload already parsed.
struct Event {
    std::string name;
    json payload;
};

// Runs one download in a temporary folder and keeps all it reports. The settings and callbacks
// hold a pointer to this object, so it must stay where it was built. Tests look at the last event
// as soon as run returns, which is where the outcome is expected.
class DownloadRun {
  public:
    DownloadRun() {
        // The folder has to exist before the job can put a file into it; its name holds a letter
        // outside ASCII.
        fs::create_directories(folder);
        settings.public_key = DUNEKIT_TEST_PUBLIC_KEY;
        settings.executable_path = [this]() -> std::expected<fs::path, std::string> {
            return folder / L"dunekit.exe";
        };
        // Pauses the job asks for take no time here.
        settings.sleep = [](std::chrono::milliseconds) {};
    }

    void run(const std::string& url, std::vector<dunekit::update::Patch> patches = {}) {
        // The version is the same for each run, so a file signed for another version has to be
        // refused whatever its address.
        const UpdateManifest manifest{.version = "0.2.0",
                                      .date = "",
                                      .notes = {"Neu"},
                                      .download_url = url,
                                      .rollout = {},
                                      .patches = std::move(patches)};
        const dunekit::update::DownloadReport report{
            .emit =
                [this](std::string_view name, std::string payload) {
                    // Parsing throws on malformed text, so a payload that is not JSON cannot go
                    // unnoticed.
                    events.push_back({std::string(name), json::parse(payload)});
                },
            .verified = [this](VerifiedUpdate update) { verified = std::move(update); },
        };
        dunekit::update::run_download(manifest, settings, report);
    }

    std::string error_text() const {
        // The error payload is a bare JSON string. The fallback text begins like none of the
        // expected errors, so an unexpected success fails those checks with a readable message. At
        // least one event must have arrived, since back() is undefined on an empty list.
        return events.back().name == "update-error" ? events.back().payload.get<std::string>() : "<no error>";
    }

    // The order matters: members are initialised from top to bottom, and each of these paths is
    // built from the one before it.
    TempDir base;
    fs::path folder = base.path() / L"Spiele von J\u00fcrgen";
    fs::path update_file = folder / L"dunekit_update.exe";
    dunekit::update::DownloadSettings settings;
    std::vector<Event> events;
    // Stays empty unless the job hands over a verified file; the tests that install check it
    // first.
    std::optional<VerifiedUpdate> verified;
};

// Install settings whose swap only records what it was asked to swap, and the version it was to try.
dunekit::update::ApplySettings recording_apply(const dunekit::update::DownloadSettings& settings,
                                               std::vector<fs::path>& swapped,
                                               std::string* trial_version = nullptr) {
    // The lambda keeps a reference to the list and the bare pointer, so both targets must outlive
    // the returned settings. The pointer may be null if a test does not care about the version.
    return dunekit::update::ApplySettings{
        .public_key = DUNEKIT_TEST_PUBLIC_KEY,
        .executable_path = settings.executable_path,
        .swap = [&swapped, trial_version](
                    const fs::path& file, const fs::path& executable,
                    const dunekit::os::SwapTrial& trial) -> std::expected<void, std::string> {
            // Nothing is moved on disk, yet success is returned, so whatever happens to the file
            // afterwards is the installer's doing.
            swapped = {file, executable};
            if (trial_version != nullptr) *trial_version = trial.version;
            return {};
        },
    };
}

}  // namespace

TEST(WindowsDownload, ASignedReleaseLandsBesideTheExecutableAndIsReportedByItsPath) {
    DownloadRun download;
    download.run(http_url("/release/dunekit.exe"));

    ASSERT_EQ(download.events.back().name, "update-ready") << download.error_text();
    // A reference into the event list, valid only as long as no further run adds to it.
    const json& ready = download.events.back().payload;
    EXPECT_EQ(ready["tmpPath"], dunekit::os::win::narrow(download.update_file.native()));
    EXPECT_EQ(ready["manifest"]["version"], "0.2.0");
    EXPECT_EQ(dunekit::os::read_file(download.update_file).value_or("<missing>"), release_bytes());
    // The event just before the final one: progress has to reach 5000 of 5000 bytes, 100 percent,
    // before the file is announced.
    const json& last_progress = download.events[download.events.size() - 2].payload;
    EXPECT_EQ(last_progress, json::parse(R"({"pct":100,"loaded":5000,"total":5000})"));

    // Installing checks the file again: the signed release is a byte pattern, no Windows program, so it is
    // refused before the swap and deleted.
    ASSERT_TRUE(download.verified.has_value());
    std::vector<fs::path> swapped;
    const auto apply = recording_apply(download.settings, swapped);
    EXPECT_EQ(dunekit::update::install_update(*download.verified, apply),
              std::unexpected(std::string("Update ist kein Programm für dieses System")));
    EXPECT_TRUE(swapped.empty());
    EXPECT_FALSE(fs::exists(download.update_file));
}

TEST(WindowsDownload, ASignedWindowsProgramIsSwappedInOnTrialAsTheOfferedVersion) {
    DownloadRun download;
    download.run(http_url("/release/program.exe"));
    ASSERT_EQ(download.events.back().name, "update-ready") << download.error_text();
    ASSERT_TRUE(download.verified.has_value());

    std::vector<fs::path> swapped;
    std::string trial_version;
    const auto apply = recording_apply(download.settings, swapped, &trial_version);
    EXPECT_TRUE(dunekit::update::install_update(*download.verified, apply));
    // The downloaded file comes first and the executable to replace second. The executable's path
    // is enough here, as this test never creates that file.
    EXPECT_EQ(swapped, (std::vector<fs::path>{download.update_file, download.folder / L"dunekit.exe"}));
    EXPECT_EQ(trial_version, "0.2.0");
    EXPECT_TRUE(fs::exists(download.update_file)) << "the swap takes the file; nothing deletes it before";
}

TEST(WindowsDownload, APatchAgainstTheRunningExecutableMovesOnlyThePatchAndYieldsTheSignedRelease) {
    DownloadRun download;
    // The running executable is the server's other byte pattern, which the patch starts from.
    std::string base(5000, '\0');
    // This pattern differs from the release at each index: the gap is 4 * i + 2, which is never a
    // multiple of 256. An unpatched copy of the base could therefore not pass for the release.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>((i * 11 + 5) % 256);
    // Has to happen before the run, because the path is the one the settings name as the running
    // executable.
    ASSERT_TRUE(dunekit::os::write_file(download.folder / L"dunekit.exe", base));
    const char* patch_size = std::getenv("DUNEKIT_TEST_PATCH_SIZE");  // made by the test servers
    // Checked before use, because converting a null pointer to a string is undefined.
    ASSERT_NE(patch_size, nullptr);
    download.run(http_url("/release/dunekit.exe"), {{.base_version = "0.1.0",
                                                     .base_sha256 = dunekit::update::sha256_hex(base),
                                                     .url = http_url("/release/from-other.zst"),
                                                     .size = std::stoull(patch_size)}});

    ASSERT_EQ(download.events.back().name, "update-ready") << download.error_text();
    EXPECT_EQ(dunekit::os::read_file(download.update_file).value_or("<missing>"), release_bytes());
    // The bar counted the patch's bytes.
    const json& last_progress = download.events[download.events.size() - 2].payload;
    // A full download would have counted 5000 bytes, so this tells the two ways apart where the
    // finished file cannot.
    EXPECT_EQ(last_progress["loaded"].get<std::uint64_t>(), std::stoull(patch_size)) << last_progress;
}

TEST(WindowsDownload, RefusedFilesAreDeletedAndNamedInGerman) {
    struct Case {
        const char* name;
        std::string path;
        std::string error_start;
    };
    // Only the start of each text is compared, as details may follow. A signature for an older
    // version gives the same text as replaced bytes, while a missing signature has a text of its
    // own.
    const Case cases[] = {
        {"signed bytes replaced", "/release/tampered.exe", "Signatur ung\xc3\xbcltig"},
        {"signature of an older version", "/release/older.exe", "Signatur ung\xc3\xbcltig"},
        {"no signature beside the file", "/release/unsigned.exe", "Signatur fehlt"},
        {"no file at all", "/release/missing.exe", "Download: "},
        {"1023 bytes", "/release/tiny.exe", "Download zu klein"},
        {"a body cut short", "/short", "Lesen: "},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a file left by an earlier one cannot distort the check
        // that nothing stays.
        DownloadRun download;
        download.run(http_url(c.path));
        EXPECT_TRUE(download.error_text().starts_with(c.error_start))
            << c.name << ": " << download.error_text();
        EXPECT_FALSE(fs::exists(download.update_file)) << c.name;
    }
}

// An update file that cannot be made beside the executable (a folder the program may not write, or one
// in its place) is found out before the first request, and the user is told what to do.
TEST(WindowsDownload, AFolderThatCannotBeWrittenFailsBeforeTheFirstByteAndSaysWhatToDo) {
    DownloadRun download;
    fs::create_directory(download.update_file);
    download.run(http_url("/release/dunekit.exe"));

    ASSERT_EQ(download.events.size(), 1u) << "something was fetched first: " << download.events.front().name;
    const std::string text = download.error_text();
    EXPECT_TRUE(text.starts_with("Temp-Datei: ")) << text;
    EXPECT_NE(
        text.find("DuneKIT kann in seinem Ordner nicht schreiben: installieren Sie DuneKIT f\u00fcr Ihren "
                  "Benutzer neu oder starten Sie es als der Benutzer, dem der Ordner geh\u00f6rt."),
        std::string::npos)
        << text;
    EXPECT_TRUE(fs::is_directory(download.update_file));
}

// A connection lost before the answer's head is whole, for the file and again for its signature, is asked
// again on the same scheme: the release lands as if nothing had happened.
TEST(WindowsDownload, ABreakBeforeTheHeadIsAskedAgainForTheFileAndItsSignature) {
    for (const char* path : {"/cut-once/dunekit.exe", "/cut-in-head-once/dunekit.exe"}) {
        DownloadRun download;
        download.run(http_url(path));

        ASSERT_EQ(download.events.back().name, "update-ready") << path << ": " << download.error_text();
        EXPECT_EQ(dunekit::os::read_file(download.update_file).value_or("<missing>"), release_bytes())
            << path;
    }
}

TEST(WindowsDownload, AStatusIsReportedBeforeATwinThatGaveNoAnswer) {
    DownloadRun download;
    download.run(http_url("/status/404"));
    // The second candidate is the same address over https, which a plain HTTP server cannot answer: the
    // first one's status says more.
    const std::string text = download.error_text();
    EXPECT_EQ(text, "Download: " + http_url("/status/404") + ": status code 404");
}
