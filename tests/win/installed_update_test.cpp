// The installed program updating itself in its install folder, as a user's install does: installer_test.py
// installs it with the installer, publishes the newer build as 0.2.0 into a site that nginx serves on the
// address the program asks without "updater.json", and runs this in that folder
// (DUNEKIT_TEST_INSTALLED_FOLDER); the key rotation test publishes other builds and names the folder of the
// one it published (DUNEKIT_TEST_RELEASE, the Windows path of its file). The stand-in runtime takes the
// shipped loader's place there; the page's commands of the update screen, the swap script, the trial and the
// new version's proof are those of the update in a fresh folder (web_view_update_steps.*).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/os.hpp"
#include "web_view_run.hpp"
#include "web_view_update_steps.hpp"

namespace fs = std::filesystem;
using namespace dunekit::testing;

namespace {

TEST(InstalledUpdate, TheInstalledProgramReplacesItselfFromThePublishedSiteAndProvesItself) {
    const char* installed = std::getenv("DUNEKIT_TEST_INSTALLED_FOLDER");
    ASSERT_TRUE(installed && *installed) << "run by installer_test.py, which installs the program";
    ASSERT_TRUE(fs::exists(fs::u8path(installed) / "dunekit.exe")) << installed;
    ASSERT_FALSE(fs::exists(fs::u8path(installed) / "updater.json"))
        << "the install asks its built-in address";

    WebViewRun run(script_of(update_screen()), fs::u8path(installed));
    const EndsLaterStarts ends_later_starts(run);
    const std::string old_program = run.read("dunekit.exe");
    // The release the site serves: the newer build of this folder, or the one DUNEKIT_TEST_RELEASE names
    // (a release build that scripts/release made).
    const char* named = std::getenv("DUNEKIT_TEST_RELEASE");
    const std::string release = file_bytes(named && *named ? fs::u8path(named)
                                                           : dunekit::os::executable_path()->parent_path() /
                                                                 L"next" / L"dunekit.exe");
    write_later_scripts(run, {kProvesItselfThenWaits});
    ASSERT_TRUE(run.start());
    // The versions of that update: 0.1.1 to 0.2.0 unless DUNEKIT_TEST_VERSIONS says "<from> <to>".
    UpdateVersions versions;
    if (const char* given = std::getenv("DUNEKIT_TEST_VERSIONS"); given && *given) {
        const std::string text = given;
        versions = {.from = text.substr(0, text.find(' ')), .to = text.substr(text.find(' ') + 1)};
    }
    ASSERT_NO_FATAL_FAILURE(install_through_the_page(run, release, versions));
    expect_proven_and_running(run, release, old_program, versions.to);
}

}  // namespace
