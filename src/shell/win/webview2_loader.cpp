/*
 * Loads the WebView2 loader, looks up its two entry points and asks it for the installed runtime's
 * version, reporting which of the two is missing.
 */
#include "shell/win/webview2_loader.hpp"

#include "os/win/wide_text.hpp"

namespace dunekit::shell::win {
namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <class Function>
Function find(HMODULE module, const char* name) {
    // The step through void* avoids the compiler's warning about casts between unlike function
    // types.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

std::expected<WebView2Loader, WebView2Unavailable> load_webview2(
    const std::filesystem::path& executable_folder) {
    // By its full path only: a loader found elsewhere on the search path would not be the one shipped.
    const std::filesystem::path path = executable_folder / kLoaderName;
    // The flag makes Windows look for the DLL's own dependencies in its folder; it needs an
    // absolute path.
    UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module)
        return std::unexpected(WebView2Unavailable{WebView2Missing::Loader, os::win::last_error_text()});
    const auto create =
        find<CreateEnvironmentFunction>(module.get(), "CreateCoreWebView2EnvironmentWithOptions");
    const auto version = find<VersionFunction>(module.get(), "GetAvailableCoreWebView2BrowserVersionString");
    if (!create || !version)
        return std::unexpected(WebView2Unavailable{WebView2Missing::Loader, "not a WebView2 loader"});

    LPWSTR found = nullptr;
    const HRESULT result = version(nullptr, &found);
    // Copied before the loader's buffer is freed; a null pointer becomes an empty text, which
    // counts as no runtime below.
    std::wstring runtime_version = found ? found : L"";
    ::CoTaskMemFree(found);
    if (FAILED(result) || runtime_version.empty())
        return std::unexpected(WebView2Unavailable{WebView2Missing::Runtime,
                                                   os::win::error_text(static_cast<unsigned long>(result))});
    // The module travels with the function pointer, which is valid only while the DLL stays
    // loaded.
    return WebView2Loader{std::move(module), create, std::move(runtime_version)};
}

}  // namespace dunekit::shell::win
