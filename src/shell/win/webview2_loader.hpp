#pragma once
// The WebView2 loader, WebView2Loader.dll beside the executable, loaded by its full path: mingw-w64 can
// link neither the SDK's import library nor its static loader. The runtime it finds is the one
// installed on the machine (evergreen).

#include <windows.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/win/missing_runtime.hpp"
#include "shell/win/webview2.hpp"

namespace dunekit::shell::win {

struct ModuleDeleter {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct WebView2Loader {
    UniqueModule module;
    CreateEnvironmentFunction create_environment = nullptr;
    std::wstring runtime_version;  // of the installed runtime the loader found
};

struct WebView2Unavailable {
    WebView2Missing what;
    std::string detail;  // the system's text, for the standard error stream
};

std::expected<WebView2Loader, WebView2Unavailable> load_webview2(
    const std::filesystem::path& executable_folder);

}  // namespace dunekit::shell::win
