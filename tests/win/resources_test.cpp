// The executable resources as the program itself meets them at run time: the stand-in launcher carries
// the launcher's resources and reports what it loads.
#include <gtest/gtest.h>
#include <windows.h>

#include "os/os.hpp"
#include "os/win/command_line.hpp"
#include "os/win/handle.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace os = dunekit::os;
using dunekit::testing::TempDir;

TEST(WindowsResources, TheProgramLoadsItsIconAtTheSystemSizeAndReadsItsVersionInformation) {
    TempDir base;
    const fs::path program = base.path() / L"dunekit.exe";
    fs::copy_file(os::executable_path()->parent_path() / L"dunekit_stand_in.exe", program);

    std::vector<std::wstring> arguments{program.native(), L"resources"};
    // Kept in a modifiable string because CreateProcessW may write into the command line buffer.
    std::wstring line = dunekit::os::win::join_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &started));
    const dunekit::os::win::UniqueHandle process(started.hProcess);
    const dunekit::os::win::UniqueHandle thread(started.hThread);
    // The report is read only after the process has ended, so it is finished by then; a run longer
    // than 30 seconds fails here.
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30'000), WAIT_OBJECT_0);

    const int size = ::GetSystemMetrics(SM_CXICON) > 0 ? ::GetSystemMetrics(SM_CXICON) : 32;
    const std::string expected = "icon=" + std::to_string(size) + "x" + std::to_string(size) + "\n" +
                                 "system-icon-size=" + std::to_string(size) + "\n" +
                                 "ProductName=DuneKIT\n"
                                 "FileDescription=DuneKIT\n"
                                 "ProductVersion=0.1.1\n"
                                 "FileVersion=0.1.1\n"
                                 "CompanyName=velmora\n";
    EXPECT_EQ(os::read_file(base.path() / L"resources.txt").value_or("<no report>"), expected);
}
