# The Windows shell, included from src/CMakeLists.txt. The window and the messages of the no-runtime
# path need only the system's headers; the web view needs the WebView2 SDK, which scripts/bootstrap
# restores from NuGet into build/nuget when the .NET SDK is installed.
set(win_shell_definitions UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_library(dunekit_shell_win_icon STATIC shell/win/window_icon.cpp)
target_include_directories(dunekit_shell_win_icon PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(dunekit_shell_win_icon PUBLIC ${win_shell_definitions})
target_link_libraries(dunekit_shell_win_icon PRIVATE dunekit_warnings)

add_library(dunekit_shell_win_window STATIC
  shell/win/missing_runtime.cpp
  shell/win/page_origin.cpp
  shell/win/ui_queue.cpp
  shell/win/ui_timer.cpp
  shell/win/win32_window.cpp)
target_compile_definitions(dunekit_shell_win_window PUBLIC ${win_shell_definitions})
target_link_libraries(dunekit_shell_win_window
  PUBLIC dunekit_shell_core dunekit_shell_win_icon user32 gdi32 dwmapi shcore
  PRIVATE dunekit_os dunekit_warnings)

# The pinned SDK version is named once, in the project that restores it.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj webview2_reference
     REGEX "\"Microsoft.Web.WebView2\" Version=")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" webview2_version "${webview2_reference}")
set(DUNEKIT_WEBVIEW2_SDK_DIR "${PROJECT_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${webview2_version}/build/native"
    CACHE PATH "The native folder of the WebView2 SDK package (scripts/bootstrap restores it)")
if(NOT EXISTS ${DUNEKIT_WEBVIEW2_SDK_DIR}/include/WebView2.h OR NOT EXISTS ${DUNEKIT_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll)
  message(STATUS "No WebView2 SDK ${webview2_version} at ${DUNEKIT_WEBVIEW2_SDK_DIR}: the Windows build leaves out "
    "the web-view shell and dunekit.exe (scripts/bootstrap restores it where the .NET SDK is installed)")
  return()
endif()
# Shipped beside dunekit.exe; the Windows tests copy it too.
set(DUNEKIT_WEBVIEW2_LOADER ${DUNEKIT_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll CACHE INTERNAL "")

add_library(dunekit_shell_win STATIC
  shell/win/application.cpp
  shell/win/webview2_loader.cpp)
# The SDK's header is not ours: no warnings from it; the mingw/ folder supplies its one odd include.
target_include_directories(dunekit_shell_win SYSTEM PRIVATE ${DUNEKIT_WEBVIEW2_SDK_DIR}/include
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/win/mingw)
target_link_libraries(dunekit_shell_win
  PUBLIC dunekit_shell_win_window
  PRIVATE dunekit_os dunekit_update ole32 shell32 shlwapi uuid fmt::fmt dunekit_warnings)
