#pragma once
// What the user is told when the web view cannot start: the launcher cannot show anything without it.

#include <string>

namespace dunekit::shell::win {

enum class WebView2Missing {
    Loader,   // WebView2Loader.dll is not beside the executable or cannot be loaded
    Runtime,  // the loader finds no installed WebView2 runtime
};

inline constexpr const char* kMissingTitle = "DuneKIT kann nicht starten";

// The message's text (German, as every text the user sees).
std::string missing_webview2_text(WebView2Missing what);

// Shows the message and waits until the user has closed it.
void show_missing_webview2(WebView2Missing what);

// The web view's browser process ended twice, or could not be started again.
inline constexpr const char* kWebViewLostTitle = "DuneKIT";
std::string web_view_lost_text();
// Shows that message and waits until the user has closed it.
void show_web_view_lost();

// The web view cannot be made on the first start (no loss before it): the user is told what to do.
enum class StartFailure {
    DataFolderBusy,    // the web view's data folder stayed in use by another program
    DataFolderDenied,  // the web view may not write its data folder
    WebView,           // anything else that keeps the web view or the window from being made
};
inline constexpr const char* kStartFailedTitle = "DuneKIT kann nicht starten";
// The message's text; `folder` is the data folder, `detail` the system's text of the failure.
std::string start_failed_text(StartFailure what, const std::string& folder, const std::string& detail);
// Shows that message and waits until the user has closed it.
void show_start_failed(StartFailure what, const std::string& folder, const std::string& detail);

}  // namespace dunekit::shell::win
