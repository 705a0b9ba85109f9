#include "update/assets_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "os/os.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using dunekit::testing::TempDir;
using dunekit::update::find_assets_dir;

namespace {

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{}";
}

}  // namespace

TEST(FindAssetsDir, ResourceFolderCandidatesInOrder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // relative to R; a trailing '/' makes a folder, '@' a dangling link
        const char* expected;            // relative to R
    };
    const Case cases[] = {
        {"beside the executable wins", {"updater.json", "resources/updater.json"}, "."},
        {"resources subfolder", {"resources/updater.json"}, "resources"},
        {"a folder named updater.json counts as present", {"updater.json/"}, "."},
        {"a dangling link named updater.json is absent",
         {"updater.json@", "resources/updater.json"},
         "resources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        for (const char* file : c.files) {
            const std::string name = file;
            if (name.ends_with('/')) {
                fs::create_directories(root.path() / name);
            } else if (name.ends_with('@')) {
                const auto link = root.path() / name.substr(0, name.size() - 1);
                fs::create_symlink(root.path() / "nowhere", link);
                ASSERT_TRUE(fs::is_symlink(link));
            } else {
                touch(root.path() / name);
            }
        }
        const fs::path expected = std::string(c.expected) == "." ? root.path() : root.path() / c.expected;
        EXPECT_EQ(find_assets_dir(root.path()), expected);
    }
}

TEST(FindAssetsDir, FallsBackToRelativeResourcesWhenNothingIsPresent) {
    const auto exe_dir = dunekit::os::executable_path()->parent_path();
    ASSERT_FALSE(fs::exists(exe_dir / "updater.json"));
    ASSERT_FALSE(fs::exists(exe_dir / "resources" / "updater.json"));
    TempDir empty;
    EXPECT_EQ(find_assets_dir(empty.path()), fs::path("resources"));
    EXPECT_EQ(find_assets_dir(std::nullopt), fs::path("resources"));
}
