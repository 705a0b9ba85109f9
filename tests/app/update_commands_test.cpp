/*
 * Drives the two update commands, apply_update and start_download, through a fake app and settings
 * whose callbacks stand in for the system. The Install fixture prepares what a finished download
 * leaves behind: a signed program file, its verification record and an updater state that knows
 * both. Applying needs two things set on that state, the verified record and the stored path, and
 * the tests remove or falsify them one at a time. A successful command replies "null", a refused
 * one an error text; the fixture's list of swaps and the app's exit code show whether the program
 * would really have been replaced. The download test holds a job inside its first callback to
 * observe what further starts do.
 */
#include "app/update_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fake_shell.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"

using dunekit::app::UpdaterState;
using dunekit::testing::FakeApp;
using dunekit::testing::TempDir;
using dunekit::update::UpdateManifest;
using dunekit::update::VerifiedUpdate;
namespace fs = std::filesystem;

namespace {

// The version here is the one the fixture signs for and the one the notes marker ends up holding.
const UpdateManifest kPending{.version = "0.2.0", .date = "", .notes = {}, .download_url = "https://u/x"};

// An install folder: the executable, a verified update file beside it, and a swap that only records.
class Install {
  public:
    // The settings' callbacks capture this, so an Install must stay where it was constructed: a
    // copy or a moved object would still record into the old one.
    Install() {
        dir.write("dunekit", "old executable");
        // A program of this system: the test program's own first bytes.
        std::ifstream self("/proc/self/exe", std::ios::binary);
        // 4096 bytes take in the start of a real executable, which is what lets the file pass as a
        // program of this system; an arbitrary text would be refused even with a valid signature.
        std::string body(4096, '\0');
        self.read(body.data(), static_cast<std::streamsize>(body.size()));
        update_file = dir.write("dunekit_update.exe", body);
        // The signature covers the file as just written. Rewriting the file later without signing
        // it again therefore makes it unacceptable, which one of the refusal cases relies on.
        const auto signature = dunekit::update::minisign::parse_signature(
            dunekit::testing::sign_file(update_file, "version:0.2.0"));
        verified = VerifiedUpdate{.file = update_file,
                                  .file_text = update_file.string(),
                                  .version = "0.2.0",
                                  .signature = signature.value()};
        // The key that matches the test signatures; the file is checked again when it is applied,
        // not just when it was downloaded.
        settings.public_key = dunekit::testing::public_key_line();
        settings.executable_path = [this]() -> std::expected<fs::path, std::string> {
            return dir.path() / "dunekit";
        };
        // The call is recorded before the result is returned, so a swap that fails counts as an
        // attempt too. Nothing on disk is exchanged.
        settings.swap = [this](const fs::path& file, const fs::path& executable,
                               const dunekit::os::SwapTrial&) -> std::expected<void, std::string> {
            swaps.emplace_back(file, executable);
            return swap_result;
        };
    }

    // The updater state of a run with a pending update whose file was downloaded and verified.
    std::shared_ptr<UpdaterState> state(std::optional<UpdateManifest> pending = kPending) const {
        // The stored path is left unset on purpose: a test has to call set_downloaded() before
        // apply() can succeed.
        auto record = std::make_shared<UpdaterState>(assets.path(), std::move(pending));
        record->set_verified(verified);
        return record;
    }

    dunekit::shell::Reply apply(UpdaterState& state, bool hide_notes) {
        return dunekit::app::apply_update(app, state, hide_notes, settings);
    }

    // The marker lives in the assets folder, apart from the executable and the update file in dir.
    fs::path marker() const { return assets.path() / "notes_hidden.txt"; }

    TempDir dir;
    TempDir assets;
    fs::path update_file;
    VerifiedUpdate verified;
    dunekit::update::ApplySettings settings;
    FakeApp app;
    std::vector<std::pair<fs::path, fs::path>> swaps;
    // A default-constructed value means success; a test assigns an error to make the next swap
    // fail.
    std::expected<void, std::string> swap_result;
};

}  // namespace

// The order matters here: the file is verified, its path stored, then applied. The swap gets the
// update file first and the executable second, and only after it succeeds is the exit requested.
TEST(ApplyUpdate, SwapsInThisRunsVerifiedFileAndEndsWithExitCode0) {
    Install install;
    const auto state = install.state();
    state->set_downloaded(install.update_file.string());

    EXPECT_EQ(install.apply(*state, false), "null");

    ASSERT_EQ(install.swaps.size(), 1u);
    EXPECT_EQ(install.swaps[0].first, install.update_file);
    EXPECT_EQ(install.swaps[0].second, install.dir.path() / "dunekit");
    // exit_code is empty until an exit is requested, so this tells "ended with 0" from "never
    // ended".
    EXPECT_EQ(install.app.exit_code, 0);
    EXPECT_FALSE(fs::exists(install.marker())) << "no marker without hideNotes";

    // A second press while the program ends starts no second swap.
    EXPECT_EQ(install.apply(*state, false), "null");
    // The second press is answered like a success but leaves the count at one.
    EXPECT_EQ(install.swaps.size(), 1u);
}

// The marker is written through a new file renamed into place: a hard link planted under its name (or its
// new file's) sends nothing to the file it points to.
TEST(ApplyUpdate, TheNotesMarkerNeverReachesAFileThroughAPlantedHardLink) {
    // Both names are tried because either could be opened for writing: the marker itself, and the
    // temporary file that is renamed over it.
    for (const char* planted : {"notes_hidden.txt", "notes_hidden.txt.tmp"}) {
        SCOPED_TRACE(planted);
        Install install;
        const auto target = install.dir.write("elsewhere", "precious");
        // After this, two names share one file, so writing in place through the planted name would
        // overwrite "precious". A hard link cannot cross file systems, so both temporary folders
        // have to lie on the same one.
        fs::create_hard_link(target, install.assets.path() / planted);
        const auto state = install.state();
        state->set_downloaded(install.update_file.string());

        EXPECT_EQ(install.apply(*state, true), "null");

        EXPECT_EQ(dunekit::testing::read_whole(install.marker()), "0.2.0\n");
        // Unchanged content shows that the link was replaced or removed rather than written
        // through.
        EXPECT_EQ(dunekit::testing::read_whole(target), "precious");
    }
}

// Apply is called twice per case: first with no stored path, where it must fail yet leave the
// marker in its expected state, then with the path, where it must swap whatever became of the
// marker.
TEST(ApplyUpdate, TheNotesMarkerIsWrittenBeforeAnyCheck) {
    struct Case {
        const char* name;
        bool hide_notes;
        std::optional<UpdateManifest> pending;
        bool assets_folder_exists;
        std::optional<std::string> marker;  // content afterwards; nothing: no file
    };
    const Case cases[] = {
        {"hidden notes with a pending update", true, kPending, true, "0.2.0\n"},
        {"hidden notes without a pending update", true, std::nullopt, true, std::nullopt},
        {"notes shown", false, kPending, true, "from an earlier run"},
        {"assets folder missing: the write fails silently", true, kPending, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        // For the case that shows the notes, an older marker is put in place first; finding its
        // text unchanged afterwards proves that the command neither rewrites nor deletes it.
        if (c.marker && !c.hide_notes) install.assets.write("notes_hidden.txt", *c.marker);
        auto state = install.state(c.pending);
        if (!c.assets_folder_exists) {
            fs::remove_all(install.assets.path());
            // The new state points into a folder whose parent is gone as well, so the marker
            // cannot be written. It does not come from install.state(), hence the verified record
            // has to be set again.
            state = std::make_shared<UpdaterState>(install.assets.path() / "missing", c.pending);
            state->set_verified(install.verified);
        }
        // Nothing stored yet: the marker is written all the same, then the command fails.
        EXPECT_EQ(install.apply(*state, c.hide_notes), std::unexpected(std::string("Keine Update-Datei")));
        if (c.marker)
            EXPECT_EQ(dunekit::testing::read_whole(install.marker()), *c.marker);
        else
            EXPECT_FALSE(fs::exists(install.marker()));

        // And with the file stored the update proceeds, marker or not.
        state->set_downloaded(install.update_file.string());
        EXPECT_EQ(install.apply(*state, c.hide_notes), "null");
        EXPECT_EQ(install.swaps.size(), 1u);
    }
}

// Each case spoils one condition and expects its error text, with no swap and no exit. Most of
// them share one text, since the user is told the same whether the path is absent, foreign or no
// longer matches its signature.
TEST(ApplyUpdate, AnythingButThisRunsVerifiedFileIsRefused) {
    struct Case {
        const char* name;
        std::function<void(Install&, UpdaterState&)> arrange;
        std::string expected;
        // Cases that leave this out get the verified record; one case turns it off to show that a
        // stored path alone is not enough.
        bool verified_in_this_run = true;
    };
    const Case cases[] = {
        {"nothing stored", [](Install&, UpdaterState&) {}, "Keine Update-Datei"},
        {"another path stored",
         [](Install& i, UpdaterState& s) { s.set_downloaded((i.dir.path() / "evil.exe").string()); },
         "Keine Update-Datei"},
        {"the path as a relative name",
         [](Install&, UpdaterState& s) { s.set_downloaded("dunekit_update.exe"); }, "Keine Update-Datei"},
        {"nothing verified in this run",
         [](Install& i, UpdaterState& s) { s.set_downloaded(i.update_file.string()); }, "Keine Update-Datei",
         false},
        {"file changed after its check",
         [](Install& i, UpdaterState& s) {
             s.set_downloaded(i.update_file.string());
             // The replacement is again 4096 bytes long, so the size cannot give it away: only
             // checking the content against the signature does.
             i.dir.write("dunekit_update.exe", std::string(4096, 'X'));
         },
         "Keine Update-Datei"},
        {"file gone after its check",
         [](Install& i, UpdaterState& s) {
             s.set_downloaded(i.update_file.string());
             fs::remove(i.update_file);
         },
         "Keine Update-Datei"},
        {"signed, but not a program of this system",
         [](Install& i, UpdaterState& s) {
             s.set_downloaded(i.update_file.string());
             i.dir.write("dunekit_update.exe", "#!/bin/sh\necho a script\n");
             // The script gets a valid signature of its own, so the signature check passes and the
             // refusal can come only from the test for a program of this system.
             i.verified.signature = dunekit::update::minisign::parse_signature(
                                        dunekit::testing::sign_file(i.update_file, "version:0.2.0"))
                                        .value();
         },
         "Update ist kein Programm für dieses System"},
        {"executable path unavailable",
         [](Install& i, UpdaterState& s) {
             s.set_downloaded(i.update_file.string());
             i.settings.executable_path = [] {
                 return std::expected<fs::path, std::string>(std::unexpected("gone"));
             };
         },
         "gone"},
        {"executable path without a folder",
         [](Install& i, UpdaterState& s) {
             s.set_downloaded(i.update_file.string());
             // A bare file name has no parent path, so there is no folder to work in.
             i.settings.executable_path = [] {
                 return std::expected<fs::path, std::string>(fs::path("dunekit"));
             };
         },
         "exe dir fehlt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        // Built directly rather than with install.state(), because the verified record must be set
        // after arrange has run: a case may replace install.verified, and an earlier copy would
        // miss that.
        const auto state = std::make_shared<UpdaterState>(install.assets.path(), kPending);
        c.arrange(install, *state);
        if (c.verified_in_this_run) state->set_verified(install.verified);

        EXPECT_EQ(install.apply(*state, false), std::unexpected(c.expected));
        EXPECT_TRUE(install.swaps.empty());
        EXPECT_FALSE(install.app.exit_code);
    }
}

TEST(ApplyUpdate, AFailedSwapKeepsTheProgramRunningAndMayBeTriedAgain) {
    Install install;
    const auto state = install.state();
    state->set_downloaded(install.update_file.string());
    // Only the swap fails; the checks before it have passed.
    install.swap_result = std::unexpected(std::string("Permission denied"));

    EXPECT_EQ(install.apply(*state, false), std::unexpected(std::string("Permission denied")));
    EXPECT_FALSE(install.app.exit_code);

    // The retry uses the same state without downloading or verifying again, so a failed swap must
    // give up whatever bars a second one. Compare the successful run, where a second press swaps
    // nothing.
    install.swap_result = {};
    EXPECT_EQ(install.apply(*state, false), "null");
    EXPECT_EQ(install.swaps.size(), 2u);
    EXPECT_EQ(install.app.exit_code, 0);
}

TEST(StartDownload, AStartWhileADownloadRunsJoinsItAndALaterStartBeginsAnew) {
    FakeApp app;
    TempDir assets;
    const auto state = std::make_shared<UpdaterState>(assets.path(), kPending);
    // Each job first asks for the executable's path: count the jobs there and hold the first one.
    std::atomic<int> jobs = 0;
    // While this is false the first job stays inside executable_path. It is never reset, so the
    // second job passes straight through.
    std::atomic<bool> release = false;
    dunekit::update::DownloadSettings settings;
    settings.executable_path = [&]() -> std::expected<fs::path, std::string> {
        ++jobs;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The error ends the job right after the path lookup, so no server is needed; it reaches
        // the app as an "update-error" event.
        return std::unexpected("gone");
    };
    settings.sleep = [](std::chrono::milliseconds) {};
    // Returns the count seen, whether or not the wanted one was reached. That serves both uses:
    // waiting for a job that must come, and giving an unwanted one time to appear.
    const auto wait_for_jobs = [&](int count, std::chrono::milliseconds at_most) {
        const auto until = std::chrono::steady_clock::now() + at_most;
        while (jobs < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jobs.load();
    };

    ASSERT_EQ(dunekit::app::start_download(app, state, settings), "null");
    ASSERT_EQ(wait_for_jobs(1, std::chrono::seconds(10)), 1);
    EXPECT_EQ(dunekit::app::start_download(app, state, settings), "null");
    EXPECT_EQ(dunekit::app::start_download(app, state, settings), "null");
    // A second job would ask for the path at once; give one the time to show up.
    EXPECT_EQ(wait_for_jobs(2, std::chrono::milliseconds(300)), 1);
    release = true;
    ASSERT_TRUE(app.wait_for_events(1, std::chrono::seconds(10)));
    EXPECT_EQ(app.events[0].first, "update-error");

    // Once that download has ended, asking again (after a failure) starts a new one.
    for (int i = 0; i < 5000 && jobs < 2; ++i) {
        // The error event can arrive before the state is free for a new download, and a start in
        // that gap merely joins the ending job. The start is therefore repeated, up to 5000 rounds
        // of about 2 ms, until a second job has been counted.
        EXPECT_EQ(dunekit::app::start_download(app, state, settings), "null");
        wait_for_jobs(2, std::chrono::milliseconds(2));
    }
    EXPECT_EQ(jobs, 2);
    // Waiting for the second event also keeps the locals that the job refers to alive until it has
    // reported.
    ASSERT_TRUE(app.wait_for_events(2, std::chrono::seconds(10)));
    EXPECT_EQ(app.events.size(), 2u) << "one error for each download, none for the joined starts";
}
